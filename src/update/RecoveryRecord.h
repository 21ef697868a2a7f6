#pragma once
// What a slot's recovery record holds, and its text: a small JSON object naming the board it
// belongs to and carrying the kept tables as hex.

#include "hw/BoardIdentity.h"
#include "platform/PciLocation.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

struct RecoveryRecord {
    PciLocation location;     // where the board sat when the record was written
    BoardIdentity identity;   // applied only to a board with the same identity (SameBoard)
    std::string flashVersion; // the flash's firmware version as the readout showed it first
    std::string imageVersion; // the image being written, for information
    std::vector<std::uint8_t> customerConfig; // empty: not kept
    std::vector<std::uint8_t> recordTable;    // empty: not kept
};

// "03-00-0.json": one record per PCI location.
std::string RecoveryRecordName(PciLocation location);

std::string EncodeRecoveryRecord(const RecoveryRecord& record);
// False, with problem set, unless the text is a complete record of this format.
bool DecodeRecoveryRecord(std::string_view text, RecoveryRecord& record, std::string& problem);

} // namespace nimbrel
