#pragma once
// The controllers this tool drives, matched on (vendor ID, device ID) in this order.

#include <algorithm>
#include <array>
#include <cstdint>

namespace nimbrel {

struct ControllerId {
    std::uint16_t vendorId;
    std::uint16_t deviceId;
};

inline constexpr std::array<ControllerId, 5> kSupportedControllers{{
    {0xE1A5, 0xC511},
    {0xE1A5, 0xC512},
    {0xE1A5, 0xC520},
    {0xE1A5, 0xC521},
    {0xE1A5, 0xC522},
}};

constexpr bool IsSupportedController(std::uint16_t vendorId, std::uint16_t deviceId) {
    return std::any_of(
        kSupportedControllers.begin(), kSupportedControllers.end(),
        [&](const ControllerId& id) { return id.vendorId == vendorId && id.deviceId == deviceId; });
}

} // namespace nimbrel
