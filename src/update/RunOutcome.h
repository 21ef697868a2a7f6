#pragma once
// What a run did: per slot that took part, its final code and how it got there; run-wide, the
// counts. Plain values, kept by the session until the next run.

#include "flash/FlashBackup.h"
#include "hw/ControllerTable.h"
#include "update/DryRun.h"
#include "update/StatusCode.h"
#include "update/TableRecovery.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

struct SlotOutcome {
    StatusCode code = StatusCode::NoOperation;
    bool counted = true;  // counted as passed or failed, and moved the bar
    bool started = true;  // false: a stop request came before its controller was touched
    bool returned = true; // false: no result came back (memory ran out); the slot failed
    // Erase (or erase and program) attempts the flash work began; none when no procedure ran.
    std::optional<std::uint32_t> attempts;
    std::uint64_t realMs = 0;  // wall time the slot took
    std::uint64_t clockMs = 0; // the machine clock's milliseconds it took
    RecoveryOutcome recovery;  // what the slot's recovery record did
    // With a backup asked for: what the slot's full copy came to.
    std::optional<SlotBackupOutcome> backup;
    std::string problem; // why the slot's work broke off; empty if it did not
};

// A restore: the slot its checks let through, or why they refused it.
struct RestoreOutcome {
    std::optional<std::size_t> slot;
    std::string refused; // empty when it went ahead
};

struct RunOutcome {
    std::array<std::optional<SlotOutcome>, kMaxControllers> slots{}; // the slots that took part
    std::uint32_t passCount = 0;
    std::uint32_t failCount = 0;
    std::size_t notStarted = 0; // slots a stop request left untouched
    // Lines about a slot's recovery record that the run left alone (it did not use records).
    std::array<std::vector<std::string>, kMaxControllers> recordNotes{};
    // A dry run: what each found slot would have had done; nothing ran.
    std::array<std::optional<DryRunVerdict>, kMaxControllers> verdicts{};
    std::optional<RestoreOutcome> restore;
    // The plan's recovery records that wait for a controller not found at their location.
    std::vector<std::string> recoveryWaiting;
    // Files the run could not write (settings, device log), each as said on standard error.
    std::vector<std::string> writeProblems;
    bool stopped = false; // a stop request ended the run
};

} // namespace nimbrel
