#pragma once
// A run decided before any controller is touched: per found slot what is done and why, and the
// work the slots' jobs are given. A dry run describes the plan instead of running it.

#include "hw/ControllerTable.h"
#include "hw/FlashVersion.h"
#include "platform/PciLocation.h"
#include "update/DryRun.h"
#include "update/RecoveryRecord.h"
#include "update/RestoreRequest.h"
#include "update/SlotRun.h"
#include "update/StatusCode.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

class RecoveryStore;

// How a run refused for its report file begins to say why.
inline constexpr std::string_view kReportUnwritableText = "The report file cannot be written: ";

enum class SlotAction { Erase, Update, RegisterTable, Restore, Skip };

// Why a slot's flash is not written as chosen (Skip, or an erase without the update).
enum class SkipReason {
    None,
    NotSelected,
    NoDevice,          // selected, but no controller in the slot
    FileCheckFailed,   // the image failed its check; the slot counts as failed
    VersionMismatch,   // "/L" does not match the slot's version
    NoOperationChosen, // no operation in the settings; the slot counts as failed
};

struct PlannedSlot {
    std::size_t slot = 0;
    SlotAction action = SlotAction::Skip;
    SkipReason reason = SkipReason::NotSelected;
    bool eraseFirst = false; // an erase before the update (both chosen in the settings file)
    // The version "/L" was matched against: the readout's, or the one a pending recovery
    // record keeps for a board whose update was cut short.
    std::string restrictedVersion;
    // A run that uses no records, on a board whose own tables wait in one: says it keeps it.
    std::string recordNote;
    // A worked-on slot whose recovery record is pending: why a backup copy taken in this run
    // is of a flash an earlier update cut short. Empty otherwise.
    std::string cutShort;
};

// What a dry run says: one line per found slot and the closing line, and the verdicts.
struct PlanDescription {
    std::vector<std::string> lines;
    std::vector<DryRunVerdict> verdicts; // by slot
    std::size_t wouldRun = 0;
    std::size_t cannotRun = 0;
};

struct RunPlan {
    std::vector<PlannedSlot> slots; // every found slot, ascending
    SlotRunPlan work;               // the slots that take part, as their jobs get them
    StatusCode fileCheckCode = StatusCode::FileNotChecked; // FileNotChecked: no update chosen
    bool eraseChosen = false;
    bool updateChosen = false;
    std::optional<FlashVersionBytes> imageVersion; // once the image passed its check
    std::string versionPattern;
    // A run that works on flash but uses no records, with records in the store: says so.
    std::string recordsLeftAlone;
    // Recovery records that wait for a controller not found at their location, as said.
    std::vector<std::string> recoveryWaiting;
    // A restore: the backup's checks and the slot they let through.
    std::optional<PlannedRestore> restore;
    // Why the run writes nothing at all (a restore whose checks failed); empty otherwise.
    std::string refusal;

    // The dry run's lines and verdicts for the table the plan was made on. With a recovery
    // store, each worked-on slot is also judged by the records there (the store is only read).
    // A restore's lines say whether it would go ahead.
    PlanDescription Describe(const ControllerTable& table, RecoveryStore* store) const;
    // What a real run says of each slot "/L" leaves out: the version it was matched against,
    // which is the record's when a cut-short update's record decided.
    std::vector<std::string> VersionSkipLines(const ControllerTable& table) const;
};

} // namespace nimbrel
