#pragma once
// --dry-run: what a Start run would do to each slot, judged from the scan, the readout, the
// file check and the selection alone. Nothing here touches a controller.

#include "hw/ControllerTable.h"
#include "hw/FlashVersion.h"
#include "platform/PciLocation.h"
#include "update/RecoveryRecord.h"
#include "update/SlotRun.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

struct DryRunVerdict {
    bool selected = true;  // the slot takes part in the run
    bool wouldRun = false; // the slot's flash would be erased or written
    bool canRun = true;    // false: the run would fail on this slot
    std::string action;    // "update", "erase", "skip", "none"
    std::string reason;    // why it cannot run or is skipped; empty otherwise
    // A recovery record is pending at the slot's location: an earlier update was cut short, so
    // the flash is not whole and is never "already current", whatever version it reads.
    bool updateCutShort = false;
};

struct DryRunInput {
    bool eraseChosen = false;                      // the settings' operations
    bool updateChosen = false;                     // update or register table only
    std::uint32_t imageSize = 0;                   // bytes the update would write from
    std::optional<FlashVersionBytes> imageVersion; // the image's version, when it holds one
    std::string_view versionPattern;               // "/L", for the skip reason
};

// The verdict for one planned slot of a run (see SlotWork) on the record the readout left.
DryRunVerdict JudgeSlot(const SlotWork& work, const ControllerRecord& record,
                        const DryRunInput& input);

// What the recovery store means for a planned slot: a record at its location in any state
// says an earlier update was cut short (never "already current"); for an update that keeps
// tables (kept set), a folder the run would refuse, or, while the flash holds no valid image,
// a record it could not use or one waiting elsewhere for a board with the same IDs, makes the
// run fail on the slot. Reads the store only.
void JudgeRecovery(DryRunVerdict& verdict, const ControllerRecord& record, RecoveryStore& store,
                   const BoardIdentity& identity, const std::optional<KeptTableLengths>& kept,
                   const std::vector<PciLocation>& controllerLocations);

// True when the slot's flash already holds the image's version in a whole, valid image;
// nullopt when either version is unknown. False when a dry run found an earlier update at the
// slot's location cut short.
std::optional<bool> AlreadyCurrent(const ControllerRecord& record,
                                   const std::optional<FlashVersionBytes>& imageVersion,
                                   const std::optional<DryRunVerdict>& verdict = std::nullopt);

// "Dev 0: would update (W25X10CL, flash 010203_00_00_01, image 123456_00_01_02)".
std::string DryRunLine(std::size_t slot, const DryRunVerdict& verdict,
                       const ControllerRecord& record,
                       const std::optional<FlashVersionBytes>& imageVersion);

} // namespace nimbrel
