/*
 * Builds the JSON report of a run and puts it on disk. WriteRunReport starts the work:
 * BuildRunReport copies what is needed from the dialog and its session into a ReportFacts,
 * ReportJson turns that with the outcome, controller table and image into ordered JSON, and
 * RunReport::Replace writes the result. The small functions before them each make one section.
 * RunReport keeps the last text it wrote, which lets MarkStopped change a single field later
 * without the session. Probe tries the path and the disk space and can be called before there is
 * anything to report.
 */
#include "app/Report.h"

#include "app/AccessNotes.h"
#include "app/BackupDirectory.h"
#include "app/CNimbrelDlg.h"
#include "app/UtcTime.h"
#include "app/Version.h"
#include "image/FirmwareImage.h"
#include "platform/DeviceEnumerator.h"
#include "platform/DurableFiles.h"
#include "platform/Hex.h"
#include "platform/MillisecondClock.h"
#include "power/PowerIdentity.h"
#include "update/ControllerInfo.h"
#include "update/FirmwareFileCheck.h"
#include "update/TableRecovery.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>

namespace nimbrel {

namespace {

using Json = nlohmann::ordered_json;

// There is no default label, so a compiler can point out a new enumerator. A value outside the
// cases reads as "fail", not as a pass.
std::string_view ClassName(ResultClass c) {
    switch (c) {
    case ResultClass::Pass:
        return "pass";
    case ResultClass::Neutral:
        return "neutral";
    case ResultClass::Fail:
        break;
    }
    return "fail";
}

// These words are the report's own values, so they must stay the same for its readers even if an
// enumerator is renamed.
std::string_view RunName(ReportedRun run) {
    switch (run) {
    case ReportedRun::Start:
        return "start";
    case ReportedRun::AutoStart:
        return "auto";
    case ReportedRun::DeviceLog:
        return "deviceLog";
    case ReportedRun::Restore:
        return "restore";
    case ReportedRun::PowerSwitch:
        break;
    }
    return "powerSwitch";
}

Json StatusJson(StatusCode code) {
    return Json{{"code", ToInt(code)},
                {"text", std::string(StatusText(code))},
                {"class", std::string(ClassName(StatusClass(code)))}};
}

// Decides which runs carry the image check, the stopped flag and waiting recovery records.
bool IsStartRun(ReportedRun run) {
    return run == ReportedRun::Start || run == ReportedRun::AutoStart;
}

// Runs that work on controllers and report what each slot got.
bool IsSlotRun(ReportedRun run) {
    return IsStartRun(run) || run == ReportedRun::Restore;
}

// --backup-dir: the full copy the run kept of the slot's flash, or null when it kept none.
Json BackupJson(const SlotBackupOutcome& b) {
    if (!b.kept) {
        return nullptr;
    }
    // The incomplete flag is derived from the reason text, so the two cannot disagree.
    return Json{{"file", b.file},
                {"sidecar", b.sidecar},
                {"size", b.size},
                {"crc32", Hex(b.crc32, 8)},
                {"incomplete", !b.incomplete.empty()},
                {"incompleteReason", b.incomplete.empty() ? Json(nullptr) : Json(b.incomplete)}};
}

Json RestoreJson(const ReportFacts& facts) {
    Json out{{"file", facts.restoreFile}};
    // The "slot" key is written either way; null means that no slot was recorded for the restore.
    if (facts.restoreSlot) {
        out["slot"] = *facts.restoreSlot;
    } else {
        out["slot"] = nullptr;
    }
    out["refused"] = facts.restoreProblem.empty() ? Json(nullptr) : Json(facts.restoreProblem);
    return out;
}

// The operation a Start run performs on a selected slot, as the options choose it.
std::string_view Operation(const RunChoices& o) {
    // Updating the firmware wins over the register table when both are set, and erase only adds
    // its prefix: erase with updateFirmware gives "eraseAndUpdate", erase alone gives "erase".
    const bool erase = o.erase;
    if (o.updateFirmware) {
        return erase ? "eraseAndUpdate" : "update";
    }
    if (o.registerTableOnly) {
        return erase ? "eraseAndRegisterTable" : "registerTable";
    }
    return erase ? "erase" : "none";
}

// Null unless trusted keys asked for a signature.
Json SignatureJson(const ImageSignature& signature) {
    if (!signature.required) {
        return nullptr;
    }
    const auto textOrNull = [](const std::string& text, bool present) {
        return present ? Json(text) : Json(nullptr);
    };
    // Each text has its own condition: the key id whenever there is one, the trusted comment only
    // after a pass, the reason only after a failure. A refused signature's comment therefore stays
    // out of the report.
    return Json{{"passed", signature.passed},
                {"keyId", textOrNull(signature.keyId, !signature.keyId.empty())},
                {"trustedComment", textOrNull(signature.trustedComment, signature.passed)},
                {"reason", textOrNull(signature.reason, !signature.passed)},
                {"refusedKeys", signature.refusedKeys}};
}

Json ImageJson(const FirmwareImage& image, StatusCode check) {
    Json out{{"path", image.path}, {"size", image.size}};
    // An image without a readable version still gets the key, with null.
    if (const auto version = ImageVersion(image.data, image.size)) {
        Json bytes = Json::array();
        for (std::uint8_t b : *version) {
            // Each byte is written as text because JSON numbers have no hexadecimal form.
            bytes.push_back(Hex(b, 2));
        }
        out["version"] = Json{{"bytes", bytes}, {"text", FormatFlashVersion(*version)}};
    } else {
        out["version"] = nullptr;
    }
    out["fileCheck"] = Json{{"code", ToInt(check)},
                            {"passed", check == StatusCode::FileCheckPass},
                            {"text", FileCheckText(check, image.path)}};
    out["signature"] = SignatureJson(image.signature);
    return out;
}

// Shows the first six of the eight bytes: 01 02 03 04 05 06 becomes "010203-0405-06". That is 14
// characters and the terminator, well inside the buffer.
std::string ReportedVersion(const std::array<std::uint8_t, 8>& v) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X%02X%02X-%02X%02X-%02X", v[0], v[1], v[2], v[3], v[4],
                  v[5]);
    return text;
}

// Each slot the run was for, counted once by the class of the status its entry shows; the
// run's own counters (a failed file check counted twice, "No operations." as failed) keep
// their own names.
Json SummaryJson(const ReportFacts& facts, std::size_t found) {
    std::uint32_t passed = 0;
    std::uint32_t failed = 0;
    std::uint32_t notRun = 0;
    for (std::size_t i = 0; i < found; ++i) {
        const bool selected = facts.choices.selection[i] == SlotSelection::Selected;
        // An empty restoreSlot equals no index. In a restore its slot is counted even when it is
        // not selected.
        if (!selected && !(facts.run == ReportedRun::Restore && facts.restoreSlot == i)) {
            continue;
        }
        // The same choice as the "status" in SlotJson; the two must change together, or the totals
        // stop matching the entries.
        switch (StatusClass(selected ? facts.slotStatus[i] : StatusCode::NoOperation)) {
        case ResultClass::Pass:
            ++passed;
            break;
        case ResultClass::Fail:
            ++failed;
            break;
        case ResultClass::Neutral:
            ++notRun;
            break;
        }
    }
    return Json{{"passed", passed},
                {"failed", failed},
                {"notRun", notRun},
                {"passCount", facts.passCount},
                {"failCount", facts.failCount}};
}

Json TimeJson(const std::optional<SlotOutcome>& slot, bool onBench) {
    // A slot without an outcome, or one whose work never started, has no time to show and gets
    // null, not zero.
    if (!slot || !slot->started) {
        return nullptr;
    }
    Json t{{"realMs", slot->realMs}};
    // The bench's clock is modelled, so there its milliseconds are kept beside the real ones.
    if (onBench) {
        t["modelledMs"] = slot->clockMs;
    }
    return t;
}

// Only where a record was used or had to be said something about: an uninterrupted run's
// report stays as it always was.
std::optional<SlotRecovery> RecoveryFor(const RunOutcome& outcome, std::size_t slot) {
    if (const std::optional<SlotOutcome>& o = outcome.slots[slot]; o) {
        const RecoveryOutcome& r = o->recovery;
        // hadRecord alone is enough, so an entry may appear with both lists empty.
        if (!r.tablesFromRecord.empty() || !r.notices.empty() || r.hadRecord) {
            return SlotRecovery{r.tablesFromRecord, r.notices};
        }
    }
    // Reached also when the slot has an outcome with nothing to say about recovery; then the notes
    // kept for the slot are used, with no tables named.
    if (!outcome.recordNotes[slot].empty()) {
        return SlotRecovery{{}, outcome.recordNotes[slot]};
    }
    return std::nullopt;
}

// Builds one slot's entry in two parts: first who the controller is, for every kind of run, then
// what the run did with it, for slot runs only. The JSON type keeps keys in the order they are
// added, so moving a statement moves its key in the report.
Json SlotJson(const RunOutcome& outcome, const ControllerTable& table, const ReportFacts& facts,
              std::size_t slot, const std::optional<FlashVersionBytes>& imageVersion) {
    const ReportedRun run = facts.run;
    const ControllerRecord& c = table.slots[slot];
    const bool selected = facts.choices.selection[slot] == SlotSelection::Selected;
    Json out{{"slot", slot},
             {"bus", c.bus},
             {"device", c.device},
             {"function", c.function},
             {"location", LocationOf(c).ToString()},
             {"vendorId", Hex(c.vendorId, 4)},
             {"deviceId", Hex(c.deviceId, 4)},
             {"subsystemVendorId", Hex(c.subsystemVendorId, 4)},
             {"subsystemId", Hex(c.subsystemId, 4)},
             {"reportedVersion", ReportedVersion(c.configVersion)},
             {"flashVersion", c.flashVersionText},
             {"flashPart", c.spiNameText},
             {"capacity", c.capacityText}};
    // The list's text is for people; scripts compare this.
    if (c.flash.known && c.detectedPart) {
        // The number comes from the detected part itself, not from capacityText, and is widened to
        // 64 bits for the JSON.
        out["capacityBytes"] = std::uint64_t{c.flash.part.Bytes()};
    } else {
        out["capacityBytes"] = nullptr;
    }
    // Why the controller could not be reached, where the machine refused it (a locked-down
    // kernel, ...); absent otherwise.
    if (const auto reason =
            AccessReasonAt(facts.accessProblems, PciLocation{c.bus, c.device, c.function})) {
        out["reason"] = *reason;
    }
    // Device log and power switch entries end here, without status, time or operation.
    if (!IsSlotRun(run)) {
        return out;
    }
    out["selected"] = selected;
    if (run == ReportedRun::Restore) {
        // A restore names its slot through restoreSlot and ignores the selection, unlike the Start
        // runs below.
        out["operation"] = facts.restoreSlot == slot ? "restore" : "none";
    } else {
        out["operation"] = selected ? Operation(facts.choices) : "none";
    }
    // Unselected slots show "No operations." whatever the run left, as the list does.
    out["status"] = StatusJson(selected ? facts.slotStatus[slot] : StatusCode::NoOperation);
    const std::optional<SlotOutcome>& done = outcome.slots[slot];
    out["time"] = TimeJson(done, !facts.benchFile.empty());
    if (const std::optional<SlotRecovery> recovery = RecoveryFor(outcome, slot); recovery) {
        out["recovery"] =
            Json{{"tablesFromRecord", recovery->tablesFromRecord}, {"notices", recovery->notices}};
    }
    if (facts.backups) {
        // With backups in use each slot gets this key, a default outcome taking the place of a
        // missing one; without them the key is absent.
        out["backup"] = BackupJson(done && done->backup ? *done->backup : SlotBackupOutcome{});
    }
    // Folds two cases into one: no outcome for the slot, and an outcome that holds no count, both
    // end as null.
    const std::optional<std::uint32_t> attempts = done ? done->attempts : std::nullopt;
    out["attempts"] = attempts ? Json(*attempts) : Json(nullptr);
    const std::optional<DryRunVerdict>& verdict = outcome.verdicts[slot];
    // Three answers are possible: true, false, or null when AlreadyCurrent gives none.
    // imageVersion is empty here unless the image passed its file check.
    const std::optional<bool> current = AlreadyCurrent(c, imageVersion, verdict);
    out["alreadyCurrent"] = current ? Json(*current) : Json(nullptr);
    if (verdict) {
        out["dryRun"] = Json{{"action", verdict->action},
                             {"wouldRun", verdict->wouldRun},
                             {"canRun", verdict->canRun},
                             {"reason", verdict->reason}};
    }
    return out;
}

Json PowerJson(const ReportFacts& facts) {
    // Created as an array so that a run with no matching device writes [] and not null.
    Json devices = Json::array();
    for (const std::string& id : facts.powerDevices) {
        devices.push_back(id);
    }
    return Json{{"devices", devices}, {"result", facts.powerPassed ? "PASS" : "FAIL"}};
}

} // namespace

RunReport::RunReport(std::string path, std::string benchFile)
    : path_(std::move(path)), benchFile_(std::move(benchFile)) {}

std::size_t ReportBytesAtMost(std::size_t slots) {
    // Well above what a report holds (about 600 bytes a slot, 1 KB around them), with room
    // for long paths and recovery notices.
    constexpr std::size_t kAroundSlots = 16 * 1024;
    constexpr std::size_t kPerSlot = 4 * 1024;
    // ReportJson lists at most kReportSlots slots, so the estimate stops growing there too. Four
    // slots, where the limit allows them, give 16384 + 4 * 4096 = 32768 bytes.
    return kAroundSlots + std::min(slots, kReportSlots) * kPerSlot;
}

// Tries the name first and the space second; on false, problem holds the text to show.
bool RunReport::Probe(std::size_t slots, std::string& problem) const {
    if (!ProbeReplaceFileDurably(path_, problem)) {
        return false;
    }
    // A name that can be made is not yet room on the disk: as many bytes as the report can
    // take are written beside it and reach the disk, then they are dropped again.
    const std::unique_ptr<DurableReplacement> room = BeginDurableReplacement(path_);
    const std::size_t bytes = ReportBytesAtMost(slots);
    // The null test must come first, since the replacement may not have been opened at all. The
    // spaces are mere filler, and nothing here commits them to the report's name.
    if (room == nullptr || !room->Append(std::string(bytes, ' '))) {
        problem = path_ + ": no room for " + std::to_string(bytes) + " bytes";
        return false;
    }
    return true;
}

bool RunReport::Replace(const nlohmann::ordered_json& report, std::string& problem) {
    // A link planted at the report's name is replaced, never written through; the new report
    // is on disk before it takes the old one's place.
    std::string text = report.dump(2) + '\n';
    if (!ReplaceFileDurably(path_, text)) {
        problem = std::string("cannot write ").append(path_);
        // Stays set even if a later Replace succeeds, as nothing here clears it.
        writeFailed_ = true;
        return false;
    }
    // Kept only after a successful write, so MarkStopped starts from the text that was really put
    // on disk.
    written_ = std::move(text);
    return true;
}

// Changes "stopped" from false to true in the report already written and leaves the rest as it
// was. True also means there was nothing to change; false comes only from a failed write.
bool RunReport::MarkStopped(std::string& problem) {
    if (written_.empty()) {
        return true;
    }
    // The last argument turns exceptions off: text that does not parse gives a discarded value,
    // which is not an object and so ends in the early return below.
    Json report = Json::parse(written_, nullptr, false);
    const auto stopped = report.is_object() ? report.find("stopped") : report.end();
    // The end test must come before the iterator is used. Restore, device log and power switch
    // reports have no "stopped" key and are left alone, as is one that is already true.
    if (stopped == report.end() || !stopped->is_boolean() || stopped->get<bool>()) {
        return true;
    }
    *stopped = true;
    // The iterator changed the value in place, so the key keeps its position when the whole file
    // is replaced.
    return Replace(report, problem);
}

// Works from its arguments alone, with no clock and no dialog, so the same input gives the same
// report. Sections that do not apply to the run are mostly left out, while "image" is always there
// and may be null.
nlohmann::ordered_json ReportJson(const RunOutcome& outcome, const ControllerTable& table,
                                  const FirmwareImage& image, const ReportFacts& facts) {
    const ReportedRun run = facts.run;
    Json out;
    out["program"] = Json{{"name", kProgramName}, {"version", kProductVersion}};
    out["time"] = facts.utcTime;
    out["run"] = RunName(run);
    // Reads false for a device log or power switch run even when the option was given.
    out["dryRun"] = facts.dryRun && IsSlotRun(run);
    out["machine"] = facts.benchFile.empty()
                         ? Json{{"kind", "machine"}}
                         : Json{{"kind", "bench"}, {"benchFile", facts.benchFile}};
    // Only Start runs check an image, and a run that ended before its check has nothing to say
    // about one.
    const bool checked = IsStartRun(run) && facts.fileCheckCode != StatusCode::FileNotChecked;
    out["image"] = checked ? ImageJson(image, facts.fileCheckCode) : Json(nullptr);
    Json slots = Json::array();
    // This one number bounds both the entries and the summary, so they cover the same slots.
    const std::size_t found = std::min<std::size_t>(table.count, kReportSlots);
    // The image's version only counts once the image passed its check.
    std::optional<FlashVersionBytes> imageVersion;
    if (checked && facts.fileCheckCode == StatusCode::FileCheckPass) {
        imageVersion = ImageVersion(image.data, image.size);
    }
    for (std::size_t i = 0; i < found; ++i) {
        slots.push_back(SlotJson(outcome, table, facts, i, imageVersion));
    }
    out["slots"] = slots;
    if (IsSlotRun(run)) {
        out["summary"] = SummaryJson(facts, found);
    }
    if (run == ReportedRun::Restore) {
        out["restore"] = RestoreJson(facts);
    }
    if (run == ReportedRun::PowerSwitch) {
        out["power"] = PowerJson(facts);
    }
    if (IsStartRun(run)) {
        out["stopped"] = outcome.stopped;
        // Only when there are any: a report without waiting records stays as it was.
        if (!outcome.recoveryWaiting.empty()) {
            out["recoveryWaiting"] = outcome.recoveryWaiting;
        }
    }
    // A device log has no "stopped" key but can still have write problems, hence the wider
    // condition.
    if (run == ReportedRun::DeviceLog || IsStartRun(run)) {
        out["writeProblems"] = outcome.writeProblems;
    }
    return out;
}

// Reads the session as it stands at the call, so it must run while the last outcome, statuses and
// counters still belong to the run being reported.
nlohmann::ordered_json BuildRunReport(CNimbrelDlg& dialog, const RunReport& report, ReportedRun run,
                                      std::string_view utcTime, std::optional<bool> powerPassed) {
    ReportFacts facts;
    facts.run = run;
    facts.utcTime = utcTime;
    facts.dryRun = dialog.App().dryRun;
    facts.benchFile = report.BenchFile();
    facts.fileCheckCode = dialog.Session().fileCheckCode();
    facts.choices = RunChoicesOf(dialog.Options());
    facts.slotStatus = dialog.Session().slotStatus();
    facts.passCount = dialog.Session().passCount();
    facts.failCount = dialog.Session().failCount();
    facts.backups = dialog.App().backups != nullptr;
    facts.restoreFile = dialog.App().restoreFile;
    // Without a restore outcome both fields keep their defaults, and RestoreJson then writes null
    // for the slot.
    if (const std::optional<RestoreOutcome>& restore = dialog.Session().lastOutcome().restore) {
        facts.restoreSlot = restore->slot;
        facts.restoreProblem = restore->refused;
    }
    if (run == ReportedRun::PowerSwitch) {
        // Devices are listed only for a power switch run. If the list cannot be had, or an entry
        // has no id, nothing is added and the result is still reported.
        if (const auto ids = dialog.App().devices.PresentInstanceIds()) {
            for (const auto& id : *ids) {
                if (id && MatchesPowerManagementIdentity(*id)) {
                    facts.powerDevices.push_back(*id);
                }
            }
        }
        // A caller that passes no result gets "FAIL" in the report, not a missing field.
        facts.powerPassed = powerPassed.value_or(false);
    }
    facts.accessProblems = dialog.App().io.AccessProblems();
    return ReportJson(dialog.Session().lastOutcome(), dialog.Session().controllers(),
                      dialog.Session().image(), facts);
}

void WriteRunReport(CNimbrelDlg& dialog, ReportedRun run, std::optional<bool> powerPassed) {
    RunReport* report = dialog.App().report;
    // No report object means no report was asked for, so nothing is gathered either.
    if (report == nullptr) {
        return;
    }
    std::string problem;
    // A failed write is told on the error stream and remembered in the report's writeFailed_; this
    // function returns nothing to its caller.
    if (!report->Replace(BuildRunReport(dialog, *report, run, UtcTimeNow(), powerPassed),
                         problem)) {
        dialog.App().err << "nimbrelwin: report not written: " << problem << '\n';
    }
}

std::string UtcTimeNow() {
    const std::tm utc =
        UtcTime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    char text[32];
    // The Z is a literal in the format, so the fields must already be in UTC. The usual text takes
    // 20 characters and the terminator, which the buffer holds.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace nimbrel
