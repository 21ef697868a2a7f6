#include "update/RunPlan.h"

#include "platform/RecoveryStore.h"
#include "update/TableRecovery.h"

#include <algorithm>

namespace nimbrel {

namespace {

// A restore's dry run: checked exactly as the restore checks; only its slot would be written.
PlanDescription DescribeRestore(const PlannedRestore& restore, bool refused,
                                const ControllerTable& table) {
    PlanDescription out;
    const std::size_t found = std::min<std::size_t>(table.count, kMaxControllers);
    for (std::size_t i = 0; i < found; ++i) {
        DryRunVerdict verdict{
            .selected = false, .wouldRun = false, .canRun = true, .action = "none", .reason = {}};
        if (restore.slot == i) {
            verdict = DryRunVerdict{.selected = true,
                                    .wouldRun = true,
                                    .canRun = true,
                                    .action = "restore",
                                    .reason = {}};
            const ControllerRecord& c = table.slots[i];
            out.lines.push_back("Dev " + std::to_string(i) + ": would restore " + restore.file +
                                " (" + c.spiNameText + ", flash " + c.flashVersionText + ")");
            ++out.wouldRun;
        }
        out.verdicts.push_back(std::move(verdict));
    }
    out.lines.push_back(!refused
                            ? "Dry run: nothing was erased or written; the restore of " +
                                  restore.location.ToString() + " would go ahead"
                            : std::string("Dry run: nothing was erased or written; the restore "
                                          "would be refused"));
    return out;
}

} // namespace

PlanDescription RunPlan::Describe(const ControllerTable& table, RecoveryStore* store) const {
    if (restore) {
        return DescribeRestore(*restore, !refusal.empty(), table);
    }
    PlanDescription out;
    const std::size_t found = std::min<std::size_t>(table.count, kMaxControllers);
    const DryRunInput input{.eraseChosen = eraseChosen,
                            .updateChosen = updateChosen,
                            .imageSize = work.imageSize,
                            .imageVersion = imageVersion,
                            .versionPattern = versionPattern};
    // The lengths an update would keep, when it keeps any and so uses records.
    const std::optional<KeptTableLengths> kept =
        work.recoveryStore != nullptr ? std::optional(KeptLengths(work.choices, work.imageSize))
                                      : std::nullopt;
    auto planned = work.slots.begin();
    for (std::size_t i = 0; i < found; ++i) {
        const ControllerRecord& record = table.slots[i];
        DryRunVerdict verdict{
            .selected = false, .wouldRun = false, .canRun = true, .action = "none", .reason = {}};
        if (planned != work.slots.end() && planned->slot == i) {
            verdict = JudgeSlot(*planned, record, input);
            if (verdict.action == "skip" && i < slots.size()) {
                // Say which version "/L" was matched against when a record decided it.
                const std::string& matched = slots[i].restrictedVersion;
                if (matched != record.flashVersionText) {
                    verdict.reason +=
                        " (matched against " + matched + ", the version its recovery record keeps)";
                }
            }
            ++planned;
            if (store != nullptr && record.bus != 0) {
                JudgeRecovery(verdict, record, *store, SlotIdentity(record), kept,
                              ControllerLocations(table));
            }
        }
        out.wouldRun += verdict.wouldRun ? 1 : 0;
        out.cannotRun += verdict.canRun ? 0 : 1;
        out.lines.push_back(DryRunLine(i, verdict, record, imageVersion));
        out.verdicts.push_back(std::move(verdict));
    }
    out.lines.push_back("Dry run: nothing was erased or written; " + std::to_string(out.wouldRun) +
                        " controller(s) would be worked on, " + std::to_string(out.cannotRun) +
                        " could not be");
    return out;
}

std::vector<std::string> RunPlan::VersionSkipLines(const ControllerTable& table) const {
    std::vector<std::string> lines;
    for (const PlannedSlot& p : slots) {
        if (p.reason != SkipReason::VersionMismatch || p.slot >= kMaxControllers) {
            continue;
        }
        const std::string& flash = table.slots[p.slot].flashVersionText;
        std::string line = "Dev " + std::to_string(p.slot) +
                           ": skipped, flash version does not match \"/L\" " + versionPattern +
                           " (matched against " + p.restrictedVersion;
        if (p.restrictedVersion != flash) {
            line += ", the version its recovery record keeps; the flash reads " + flash;
        }
        lines.push_back(line + ")");
    }
    return lines;
}

} // namespace nimbrel
