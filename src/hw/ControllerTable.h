#pragma once
// The 16-slot table of supported controllers found on the PCI bus.

#include "hw/DetectedFlash.h"
#include "hw/FlashVersion.h"
#include "platform/PciLocation.h"
#include "platform/VeskIo.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace nimbrel {

inline constexpr std::size_t kMaxControllers = 16;

// What the power-state check may remember within one open of a controller, when asked to
// (--cache-pm-capability): where its walk found the power-management control/status byte.
// Every open starts it afresh, so nothing outlives the access cycle.
struct PmCapabilityCache {
    bool enabled = false;
    bool found = false;     // this open's walk reached the power-management capability
    std::uint8_t pmcsr = 0; // the control/status byte's offset
};

// One slot: a plain value, copied freely; nothing in it points into a record.
struct ControllerRecord {
    std::uint8_t bus = 0; // 0 counts as an empty slot
    std::uint8_t device = 0;
    std::uint8_t function = 0;
    std::array<std::uint8_t, 8> configVersion{}; // config bytes 0xF0..0xF7
    // The identification the scan found here; an open refuses a function that reads otherwise.
    std::uint16_t foundVendorId = 0;
    std::uint16_t foundDeviceId = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t deviceId = 0;
    std::uint16_t subsystemVendorId = 0; // read with the IDs at each open
    std::uint16_t subsystemId = 0;
    std::uint32_t registerBase = 0;
    MappedAddress window = 0;
    // Written by the power-state check, which callers see as a read of the record.
    mutable PmCapabilityCache pmCache{};
    DetectedFlash flash{};
    std::string flashVersionText; // at most 254 characters
    bool flashImageValid = false; // the readout found a whole, valid image in the flash
    std::string spiNameText;
    std::string capacityText;
    // What the readout found, for the decisions; the texts above only show it.
    std::optional<FlashPart> detectedPart;         // the part that answered, listed or not
    std::optional<FlashVersionBytes> flashVersion; // none where the text reads "None"
};

inline PciLocation LocationOf(const ControllerRecord& c) {
    return {c.bus, c.device, c.function};
}

struct ControllerTable {
    std::array<ControllerRecord, kMaxControllers> slots{};
    std::uint8_t count = 0;
};

} // namespace nimbrel
