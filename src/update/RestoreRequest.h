#pragma once
// A full flash backup to be written back, as plain values: what the loaded files say, and what
// the plan made of it.

#include "hw/BoardIdentity.h"
#include "platform/PciLocation.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

struct RestoreRequest {
    std::string loadProblem; // why the backup could not be loaded; empty when it was
    std::string file;        // the flash bytes' file
    PciLocation location;    // where the backup was taken
    BoardIdentity identity;  // of the board it was taken from
    bool incomplete = false; // a copy of a flash an update had cut short
    std::string incompleteReason;
    std::vector<std::uint8_t> data;
    bool force = false; // write an incomplete copy all the same
};

struct PlannedRestore {
    std::string file;
    PciLocation location;
    bool loaded = false;
    std::optional<std::size_t> slot; // the slot written, once the checks let it through
    // An incomplete copy written all the same (force): why it is incomplete.
    std::optional<std::string> forcedIncomplete;
};

} // namespace nimbrel
