#pragma once
// Which board a stored copy of flash data belongs to: the controller's IDs and its flash part.
// A backup and a recovery record are each given back only to a board with the same identity.

#include <array>
#include <cstdint>
#include <string>

namespace nimbrel {

struct BoardIdentity {
    std::uint16_t vendorId = 0;
    std::uint16_t deviceId = 0;
    // From the controller's configuration space, read at each open.
    std::uint16_t subsystemVendorId = 0;
    std::uint16_t subsystemId = 0;
    std::array<std::uint8_t, 3> jedecId{};
    std::uint32_t flashSize = 0; // bytes of the detected part
    bool operator==(const BoardIdentity&) const = default;
};

// The three ID bytes as one number: {0xEF, 0x30, 0x11} is 0xEF3011.
constexpr std::uint32_t JedecNumber(const std::array<std::uint8_t, 3>& id) {
    return std::uint32_t{id[0]} << 16 | std::uint32_t{id[1]} << 8 | id[2];
}

// Whether a stored identity names this board. Records written before the subsystem IDs came
// from the configuration space hold 0x0000:0x0000 where the machine's device list did not say;
// those match on every other field.
bool SameBoard(const BoardIdentity& recorded, const BoardIdentity& board);

// "E1A5:C512 subsystem D3C0:B7E4, flash EF 30 11 of 131072 bytes"
std::string DescribeIdentity(const BoardIdentity& identity);

// Empty when they are the same; otherwise what differs, as the operator reads it
// ("device ID 0xC512, the backup's 0xC513").
std::string IdentityDifference(const BoardIdentity& found, const BoardIdentity& expected);

} // namespace nimbrel
