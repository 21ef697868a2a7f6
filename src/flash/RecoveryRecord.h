#pragma once
// What a slot's recovery record holds, and its text: a small JSON object naming the board it
// belongs to and carrying the kept tables as hex.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// The board a record belongs to. A record is applied only to a board with the same identity.
struct RecoveryIdentity {
    std::uint8_t bus = 0, device = 0, function = 0;
    std::uint16_t vendorId = 0, deviceId = 0;
    std::uint16_t subsystemVendorId = 0, subsystemId = 0; // 0 where the machine does not say
    std::array<std::uint8_t, 3> jedecId{};
    std::uint32_t flashSize = 0; // bytes
    bool operator==(const RecoveryIdentity&) const = default;
};

struct RecoveryRecord {
    RecoveryIdentity identity;
    std::string flashVersion; // the flash's firmware version as the readout showed it first
    std::string imageVersion; // the image being written, for information
    std::vector<std::uint8_t> customerConfig; // empty: not kept
    std::vector<std::uint8_t> recordTable;    // empty: not kept
};

// Whether a record's identity names this board. Records written before the subsystem IDs came
// from the configuration space hold 0x0000:0x0000 where the machine's device list did not say;
// those match on every other field.
bool SameBoard(const RecoveryIdentity& recorded, const RecoveryIdentity& board);

// "03-00-0.json": one record per PCI location.
std::string RecoveryRecordName(std::uint8_t bus, std::uint8_t device, std::uint8_t function);
// "03:00.0"
std::string RecordLocationText(std::uint8_t bus, std::uint8_t device, std::uint8_t function);
// "E1A5:C512 subsystem D3C0:B7E4, flash EF 30 11 of 131072 bytes"
std::string DescribeIdentity(const RecoveryIdentity& identity);

std::string EncodeRecoveryRecord(const RecoveryRecord& record);
// False, with problem set, unless the text is a complete record of this format.
bool DecodeRecoveryRecord(std::string_view text, RecoveryRecord& record, std::string& problem);

} // namespace nimbrel
