#include "update/DryRun.h"

#include "platform/RecoveryStore.h"
#include "update/ControllerInfo.h"
#include "update/TableRecovery.h"

#include <algorithm>

namespace nimbrel {

namespace {

DryRunVerdict CannotRun(std::string action, std::string reason) {
    return DryRunVerdict{.selected = true,
                         .wouldRun = false,
                         .canRun = false,
                         .action = std::move(action),
                         .reason = std::move(reason)};
}

} // namespace

DryRunVerdict JudgeSlot(const SlotWork& work, const ControllerRecord& record,
                        const DryRunInput& input) {
    const std::string action = input.updateChosen ? "update" : input.eraseChosen ? "erase" : "none";
    if (work.startCode != StatusCode::NoOperation) {
        // A failed file check or an empty slot: the run counts the slot as failed.
        return CannotRun(action, std::string(StatusText(work.startCode)));
    }
    if (work.versionSkipped && !work.erase) {
        return DryRunVerdict{.selected = true,
                             .wouldRun = false,
                             .canRun = true,
                             .action = "skip",
                             .reason = "flash version does not match \"/L\" " +
                                       std::string(input.versionPattern)};
    }
    if (!work.erase && !work.update) {
        return CannotRun(action, "no operation is chosen in the settings");
    }
    if (!record.detectedPart) {
        return CannotRun(action, "no flash part could be read on this controller");
    }
    if (work.update && !record.flash.Holds(input.imageSize)) {
        return CannotRun(action, std::string(StatusText(StatusCode::FlashTooSmall)));
    }
    DryRunVerdict verdict{
        .selected = true, .wouldRun = true, .canRun = true, .action = action, .reason = {}};
    if (!record.flash.known) {
        verdict.reason = "flash part not in the supported list";
    } else if (work.update && input.imageVersion && record.flashVersion == *input.imageVersion &&
               !record.flashImageValid) {
        verdict.reason = "the flash reads the image's version but holds no whole, valid image";
    }
    return verdict;
}

void JudgeRecovery(DryRunVerdict& verdict, const ControllerRecord& record, RecoveryStore& store,
                   const BoardIdentity& identity, const std::optional<KeptTableLengths>& kept,
                   const std::vector<PciLocation>& controllerLocations) {
    const PciLocation location = LocationOf(record);
    const bool pending = RecordPending(store, location);
    std::string refusal;
    if (kept && verdict.wouldRun) {
        std::string problem;
        std::optional<RecoveryRecord> usable;
        if (!store.Usable(problem)) {
            refusal = "the recovery folder cannot be used: " + problem;
        } else if (!record.flashImageValid) {
            refusal = RecordRefusal(store, location, identity, *kept, usable);
            if (!refusal.empty()) {
                refusal += "; the flash holds no valid image";
            } else if (const auto moved = RecordOfSameBoardElsewhere(store, location, identity,
                                                                     controllerLocations);
                       moved && !usable) {
                refusal = "the flash holds no valid image, and the recovery record for " +
                          moved->location.ToString() +
                          " waits for a board with the same IDs: the board may have moved here";
            }
        }
    }
    if (!refusal.empty()) {
        verdict = CannotRun(verdict.action, refusal);
    } else if (pending && verdict.reason.empty()) {
        verdict.reason = "an earlier update of this controller was cut short (recovery record in " +
                         store.Where() + ")";
    }
    verdict.updateCutShort = pending;
}

std::optional<bool> AlreadyCurrent(const ControllerRecord& record,
                                   const std::optional<FlashVersionBytes>& imageVersion,
                                   const std::optional<DryRunVerdict>& verdict) {
    if (verdict && verdict->updateCutShort) {
        return false;
    }
    if (!imageVersion || !record.flashVersion) {
        return std::nullopt;
    }
    return *record.flashVersion == *imageVersion && record.flashImageValid;
}

std::string DryRunLine(std::size_t slot, const DryRunVerdict& verdict,
                       const ControllerRecord& record,
                       const std::optional<FlashVersionBytes>& imageVersion) {
    std::string line = "Dev " + std::to_string(slot) + ": ";
    if (!verdict.selected) {
        return line + "not selected";
    }
    if (verdict.action == "skip") {
        return line + "skipped, " + verdict.reason + " (flash " + record.flashVersionText + ")";
    }
    if (!verdict.canRun) {
        return line + "cannot " + (verdict.action == "none" ? "run" : verdict.action) + ": " +
               verdict.reason;
    }
    line += "would " + verdict.action + " (" + record.spiNameText + ", flash " +
            record.flashVersionText;
    if (verdict.action == "update" && imageVersion) {
        line += ", image " + FormatFlashVersion(*imageVersion);
        if (AlreadyCurrent(record, imageVersion, verdict).value_or(false)) {
            line += ", already current";
        }
    }
    line += ")";
    if (!verdict.reason.empty()) {
        line += ": " + verdict.reason;
    }
    return line;
}

} // namespace nimbrel
