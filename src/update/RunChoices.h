#pragma once
// What the operator (or the settings file and the command line) chose for a run, typed: the
// front end turns its option bytes and switches into this once, the engine reads only this.

#include "hw/ControllerTable.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace nimbrel {

class TrustedKeyFolder;

// How a slot takes part in a run, from its selection byte.
enum class SlotSelection : std::uint8_t {
    NotSelected, // 0: left alone
    Selected,    // exactly 1
    // Any other value (only a hand-edited settings file holds one): handled without the
    // empty-slot test, never given a failed file check's code, shown as no operation.
    OddByte,
};

struct RunChoices {
    bool erase = false;             // erase the whole flash
    bool updateFirmware = false;    // validate the image and write it
    bool registerTableOnly = false; // write only the image's register table
    bool keepCustomerConfig = false;
    bool keepRecordTable = false;
    std::array<SlotSelection, kMaxControllers> selection{};
    std::string firmwarePath;
    std::optional<std::string> versionPattern; // "/L": the pattern, upper-cased
    bool dryRun = false;                       // plan and describe, touch nothing
    // When it holds keys, the image must carry a signature by one of them; null: no check.
    const TrustedKeyFolder* trustedKeys = nullptr;
    // Why the run's report file cannot be written now; empty when it can or none is asked for.
    std::string reportProblem;

    bool UpdateChosen() const { return updateFirmware || registerTableOnly; }
};

} // namespace nimbrel
