#include "app/Report.h"

#include "app/AccessNotes.h"
#include "app/BackupDirectory.h"
#include "app/CNimbrelDlg.h"
#include "app/UtcTime.h"
#include "app/Version.h"
#include "flash/TableRecovery.h"
#include "hw/Hex.h"
#include "image/ControllerInfo.h"
#include "image/FirmwareImage.h"
#include "platform/DeviceEnumerator.h"
#include "platform/DurableFiles.h"
#include "platform/MillisecondClock.h"
#include "power/PowerIdentity.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <memory>

namespace nimbrel {

namespace {

using Json = nlohmann::ordered_json;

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

bool IsStartRun(ReportedRun run) {
    return run == ReportedRun::Start || run == ReportedRun::AutoStart;
}

// Runs that work on controllers and report what each slot got.
bool IsSlotRun(ReportedRun run) {
    return IsStartRun(run) || run == ReportedRun::Restore;
}

// --backup-dir: the full copy the run kept of the slot's flash, or null when it kept none.
Json BackupJson(const CNimbrelDlg& dialog, std::size_t slot) {
    const SlotBackupOutcome& b = dialog.App().backups->Outcome(slot);
    if (!b.kept) {
        return nullptr;
    }
    return Json{{"file", b.file},
                {"sidecar", b.sidecar},
                {"size", b.size},
                {"crc32", Hex(b.crc32, 8)},
                {"incomplete", !b.incomplete.empty()},
                {"incompleteReason", b.incomplete.empty() ? Json(nullptr) : Json(b.incomplete)}};
}

Json RestoreJson(const CNimbrelDlg& dialog) {
    Json out{{"file", dialog.App().restoreFile}};
    if (const auto slot = dialog.RestoreSlot()) {
        out["slot"] = *slot;
    } else {
        out["slot"] = nullptr;
    }
    out["refused"] =
        dialog.RestoreProblem().empty() ? Json(nullptr) : Json(dialog.RestoreProblem());
    return out;
}

// The operation a Start run performs on a selected slot, as the options choose it.
std::string_view Operation(const UpdateOptions& o) {
    const bool erase = o.eraseOnly == 1;
    if (o.updateFirmware == 1) {
        return erase ? "eraseAndUpdate" : "update";
    }
    if (o.registerTableOnly == 1) {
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
    return Json{{"passed", signature.passed},
                {"keyId", textOrNull(signature.keyId, !signature.keyId.empty())},
                {"trustedComment", textOrNull(signature.trustedComment, signature.passed)},
                {"reason", textOrNull(signature.reason, !signature.passed)},
                {"refusedKeys", signature.refusedKeys}};
}

Json ImageJson(CNimbrelDlg& dialog) {
    const FirmwareImage& image = dialog.Image();
    Json out{{"path", image.path}, {"size", image.size}};
    std::optional<std::array<std::uint8_t, 6>> version;
    if (!image.data.empty()) {
        version = FindFlashVersion(
            image.data.data(),
            static_cast<std::uint32_t>(std::min<std::size_t>(image.data.size(), image.size)));
    }
    if (version) {
        Json bytes = Json::array();
        for (std::uint8_t b : *version) {
            bytes.push_back(Hex(b, 2));
        }
        out["version"] = Json{{"bytes", bytes}, {"text", FormatFlashVersion(*version)}};
    } else {
        out["version"] = nullptr;
    }
    const StatusCode check = dialog.FileCheckCode();
    out["fileCheck"] = Json{{"code", ToInt(check)},
                            {"passed", check == StatusCode::FileCheckPass},
                            {"text", FileCheckText(check, image.path)}};
    out["signature"] = SignatureJson(image.signature);
    return out;
}

std::string ReportedVersion(const std::array<std::uint8_t, 8>& v) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X%02X%02X-%02X%02X-%02X", v[0], v[1], v[2], v[3], v[4],
                  v[5]);
    return text;
}

// Each slot the run was for, counted once by the class of the status its entry shows; the
// run's own counters (a failed file check counted twice, "No operations." as failed) keep
// their own names.
Json SummaryJson(const CNimbrelDlg& dialog, ReportedRun run, std::size_t found) {
    std::uint32_t passed = 0;
    std::uint32_t failed = 0;
    std::uint32_t notRun = 0;
    for (std::size_t i = 0; i < found; ++i) {
        const bool selected = dialog.Options().deviceSelected[i] == 1;
        if (!selected && !(run == ReportedRun::Restore && dialog.RestoreSlot() == i)) {
            continue;
        }
        switch (StatusClass(selected ? dialog.SlotStatus()[i] : StatusCode::NoOperation)) {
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
                {"passCount", dialog.PassCount()},
                {"failCount", dialog.FailCount()}};
}

Json SlotJson(const CNimbrelDlg& dialog, const RunReport& report, ReportedRun run, std::size_t slot,
              const std::optional<std::string>& imageVersion) {
    const ControllerRecord& c = dialog.Controllers().slots[slot];
    const bool selected = dialog.Options().deviceSelected[slot] == 1;
    char location[16];
    std::snprintf(location, sizeof location, "%02X:%02X.%X", c.bus, c.device, c.function);
    Json out{{"slot", slot},
             {"bus", c.bus},
             {"device", c.device},
             {"function", c.function},
             {"location", location},
             {"vendorId", Hex(c.vendorId, 4)},
             {"deviceId", Hex(c.deviceId, 4)},
             {"subsystemVendorId", Hex(c.subsystemVendorId, 4)},
             {"subsystemId", Hex(c.subsystemId, 4)},
             {"reportedVersion", ReportedVersion(c.configVersion)},
             {"flashVersion", c.flashVersionText},
             {"flashPart", c.spiNameText},
             {"capacity", c.capacityText}};
    // The list's text is for people; scripts compare this.
    if (c.flash.known && c.spiNameText != kNoneText) {
        out["capacityBytes"] = std::uint64_t{c.flash.part.sizeKB} * 1024;
    } else {
        out["capacityBytes"] = nullptr;
    }
    // Why the controller could not be reached, where the machine refused it (a locked-down
    // kernel, ...); absent otherwise.
    if (const auto reason = AccessReasonAt(dialog.App().io.AccessProblems(),
                                           PciLocation{c.bus, c.device, c.function})) {
        out["reason"] = *reason;
    }
    if (!IsSlotRun(run)) {
        return out;
    }
    out["selected"] = selected;
    if (run == ReportedRun::Restore) {
        out["operation"] = dialog.RestoreSlot() == slot ? "restore" : "none";
    } else {
        out["operation"] = selected ? Operation(dialog.Options()) : "none";
    }
    // Unselected slots show "No operations." whatever the run left, as the list does.
    out["status"] = StatusJson(selected ? dialog.SlotStatus()[slot] : StatusCode::NoOperation);
    const std::optional<SlotTime>& time = report.TimeOf(slot);
    if (time) {
        Json t{{"realMs", time->realMs}};
        if (time->modelledMs) {
            t["modelledMs"] = *time->modelledMs;
        }
        out["time"] = t;
    } else {
        out["time"] = nullptr;
    }
    // Only where a record was used or had to be said something about: an uninterrupted run's
    // report stays as it always was.
    if (const std::optional<SlotRecovery>& recovery = report.RecoveryOf(slot); recovery) {
        out["recovery"] =
            Json{{"tablesFromRecord", recovery->tablesFromRecord}, {"notices", recovery->notices}};
    }
    if (dialog.App().backups != nullptr) {
        out["backup"] = BackupJson(dialog, slot);
    }
    const std::optional<std::uint32_t> attempts = report.AttemptsOf(slot);
    out["attempts"] = attempts ? Json(*attempts) : Json(nullptr);
    const std::optional<DryRunVerdict>& verdict = report.DryRunOf(slot);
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

Json PowerJson(CNimbrelDlg& dialog, bool passed) {
    Json devices = Json::array();
    if (const auto ids = dialog.App().devices.PresentInstanceIds()) {
        for (const auto& id : *ids) {
            if (id && MatchesPowerManagementIdentity(*id)) {
                devices.push_back(*id);
            }
        }
    }
    return Json{{"devices", devices}, {"result", passed ? "PASS" : "FAIL"}};
}

} // namespace

RunReport::RunReport(std::string path, std::string benchFile)
    : path_(std::move(path)), benchFile_(std::move(benchFile)) {}

void RunReport::SetSlotTime(std::size_t slot, std::uint64_t realMs, std::uint64_t clockMs) {
    if (slot >= kReportSlots) {
        return;
    }
    SlotTime time;
    time.realMs = realMs;
    if (!benchFile_.empty()) {
        time.modelledMs = clockMs;
    }
    times_[slot] = time;
}

void RunReport::ClearSlotTimes() {
    times_.fill(std::nullopt);
    recoveries_.fill(std::nullopt);
    attempts_.fill(std::nullopt);
    dryRun_.fill(std::nullopt);
}

void RunReport::SetSlotAttempts(std::size_t slot, std::optional<std::uint32_t> attempts) {
    if (slot < kReportSlots) {
        attempts_[slot] = attempts;
    }
}

void RunReport::SetDryRunVerdict(std::size_t slot, const DryRunVerdict& verdict) {
    if (slot < kReportSlots) {
        dryRun_[slot] = verdict;
    }
}

std::size_t ReportBytesAtMost(std::size_t slots) {
    // Well above what a report holds (about 600 bytes a slot, 1 KB around them), with room
    // for long paths and recovery notices.
    constexpr std::size_t kAroundSlots = 16 * 1024;
    constexpr std::size_t kPerSlot = 4 * 1024;
    return kAroundSlots + std::min(slots, kReportSlots) * kPerSlot;
}

bool RunReport::Probe(std::size_t slots, std::string& problem) const {
    if (!ProbeReplaceFileDurably(path_, problem)) {
        return false;
    }
    // A name that can be made is not yet room on the disk: as many bytes as the report can
    // take are written beside it and reach the disk, then they are dropped again.
    const std::unique_ptr<DurableReplacement> room = BeginDurableReplacement(path_);
    const std::size_t bytes = ReportBytesAtMost(slots);
    if (room == nullptr || !room->Append(std::string(bytes, ' '))) {
        problem = path_ + ": no room for " + std::to_string(bytes) + " bytes";
        return false;
    }
    return true;
}

bool RunReport::Replace(const nlohmann::ordered_json& report, std::string& problem) {
    // A link planted at the report's name is replaced, never written through; the new report
    // is on disk before it takes the old one's place.
    if (!ReplaceFileDurably(path_, report.dump(2) + '\n')) {
        problem = std::string("cannot write ").append(path_);
        writeFailed_ = true;
        return false;
    }
    return true;
}

void RunReport::SetSlotRecovery(std::size_t slot, SlotRecovery recovery) {
    if (slot < kReportSlots) {
        recoveries_[slot] = std::move(recovery);
    }
}

void RecordSlotRecoveryForReport(CNimbrelDlg& dialog, std::size_t slot,
                                 const RecoveryOutcome& outcome) {
    if (dialog.App().report == nullptr ||
        (outcome.tablesFromRecord.empty() && outcome.notices.empty() && !outcome.hadRecord)) {
        return;
    }
    dialog.App().report->SetSlotRecovery(slot,
                                         SlotRecovery{outcome.tablesFromRecord, outcome.notices});
}

void RecordSlotTimeForReport(CNimbrelDlg& dialog, std::size_t slot, std::uint64_t realMs,
                             std::uint64_t clockMs) {
    if (dialog.App().report != nullptr) {
        dialog.App().report->SetSlotTime(slot, realMs, clockMs);
    }
}

void RecordSlotAttemptsForReport(CNimbrelDlg& dialog, std::size_t slot,
                                 std::optional<std::uint32_t> attempts) {
    if (dialog.App().report != nullptr) {
        dialog.App().report->SetSlotAttempts(slot, attempts);
    }
}

nlohmann::ordered_json BuildRunReport(CNimbrelDlg& dialog, const RunReport& report, ReportedRun run,
                                      std::string_view utcTime, std::optional<bool> powerPassed) {
    Json out;
    out["program"] = Json{{"name", kProgramName}, {"version", kProductVersion}};
    out["time"] = utcTime;
    out["run"] = RunName(run);
    out["dryRun"] = dialog.App().dryRun && IsSlotRun(run);
    out["machine"] = report.BenchFile().empty()
                         ? Json{{"kind", "machine"}}
                         : Json{{"kind", "bench"}, {"benchFile", report.BenchFile()}};
    const bool checked = IsStartRun(run) && dialog.FileCheckCode() != StatusCode::FileNotChecked;
    out["image"] = checked ? ImageJson(dialog) : Json(nullptr);
    Json slots = Json::array();
    const std::size_t found = std::min<std::size_t>(dialog.Controllers().count, kReportSlots);
    // The image's version only counts once the image passed its check.
    std::optional<std::string> imageVersion;
    if (checked && dialog.FileCheckCode() == StatusCode::FileCheckPass) {
        imageVersion = ImageVersionText(dialog.Image().data, dialog.Image().size);
    }
    for (std::size_t i = 0; i < found; ++i) {
        slots.push_back(SlotJson(dialog, report, run, i, imageVersion));
    }
    out["slots"] = slots;
    if (IsSlotRun(run)) {
        out["summary"] = SummaryJson(dialog, run, found);
    }
    if (run == ReportedRun::Restore) {
        out["restore"] = RestoreJson(dialog);
    }
    if (run == ReportedRun::PowerSwitch) {
        out["power"] = PowerJson(dialog, powerPassed.value_or(false));
    }
    if (IsStartRun(run)) {
        out["stopped"] = dialog.Stopped();
        // Only when there are any: a report without waiting records stays as it was.
        if (!report.RecoveryWaiting().empty()) {
            out["recoveryWaiting"] = report.RecoveryWaiting();
        }
    }
    if (run == ReportedRun::DeviceLog || IsStartRun(run)) {
        out["writeProblems"] = dialog.WriteProblems();
    }
    return out;
}

void WriteRunReport(CNimbrelDlg& dialog, ReportedRun run, std::optional<bool> powerPassed) {
    RunReport* report = dialog.App().report;
    if (report == nullptr) {
        return;
    }
    std::string problem;
    if (!report->Replace(BuildRunReport(dialog, *report, run, UtcTimeNow(), powerPassed),
                         problem)) {
        dialog.App().err << "nimbrelwin: report not written: " << problem << '\n';
    }
    report->ClearSlotTimes();
}

std::string UtcTimeNow() {
    const std::tm utc =
        UtcTime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace nimbrel
