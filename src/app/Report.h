#pragma once
// The JSON run report (--report FILE): what a run found and did, per slot, for production-line
// scripts. Written at the end of a Start run ("/A" or the button), of "/O", of "/P" and of a
// --restore.

#include "app/BackupDirectory.h"
#include "app/Settings.h"
#include "image/FirmwareImage.h"
#include "platform/AccessProblem.h"
#include "update/DryRun.h"
#include "update/RunOutcome.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nimbrel {

class CNimbrelDlg;
class MillisecondClock;

inline constexpr std::size_t kReportSlots = 16;

// Which run a report describes.
enum class ReportedRun { Start, AutoStart, DeviceLog, PowerSwitch, Restore };

// What a slot's recovery record did in the run, when it did anything worth a word.
struct SlotRecovery {
    std::vector<std::string> tablesFromRecord; // "customerConfiguration", "firmwareRecord"
    std::vector<std::string> notices;          // as said on standard error
};

// Owned by the program for its whole life; the dialog reaches it through AppContext::report.
class RunReport {
  public:
    // benchFile: empty on the real machine.
    RunReport(std::string path, std::string benchFile);

    const std::string& Path() const { return path_; }
    const std::string& BenchFile() const { return benchFile_; }
    bool WriteFailed() const { return writeFailed_; }

    // Whether the report of a run over `slots` controllers can be written now: a probe beside
    // it of as many bytes as such a report can take, written to the disk and removed again.
    bool Probe(std::size_t slots, std::string& problem) const;

    // Replaces the report file in one step and durably (ReplaceFileDurably).
    // False, with problem set, when it could not be written; WriteFailed() stays true then.
    bool Replace(const nlohmann::ordered_json& report, std::string& problem);

    // The program ends as stopped by a stop taken after the last report was written: a report
    // that says `"stopped": false` is replaced whole by the same one saying true. True when
    // none needed it or it was written.
    bool MarkStopped(std::string& problem);

  private:
    std::string path_;
    std::string written_; // the last report written
    std::string benchFile_;
    bool writeFailed_ = false;
};

// Everything a report says beyond the table, the image and the run's outcome, as values.
struct ReportFacts {
    ReportedRun run = ReportedRun::Start;
    std::string utcTime; // 2026-01-31T23:59:59Z
    bool dryRun = false;
    std::string benchFile; // empty on the real machine
    StatusCode fileCheckCode = StatusCode::FileNotChecked;
    RunChoices choices{}; // the options, as the run took them
    std::array<StatusCode, kMaxControllers> slotStatus{};
    std::uint32_t passCount = 0;
    std::uint32_t failCount = 0;
    // --backup-dir: each slot says what its full copy came to (the outcome's, or none taken).
    bool backups = false;
    std::string restoreFile;
    std::optional<std::size_t> restoreSlot;
    std::string restoreProblem;
    std::vector<std::string> powerDevices; // PowerSwitch: the matching devices' instance IDs
    bool powerPassed = false;
    std::vector<AccessProblem> accessProblems; // what the machine refused the access library
};

// The report of a run, a function of its values alone.
nlohmann::ordered_json ReportJson(const RunOutcome& outcome, const ControllerTable& table,
                                  const FirmwareImage& image, const ReportFacts& facts);

// The report of the run that has just ended: the dialog's values gathered for ReportJson.
// powerPassed only for PowerSwitch. utcTime in the form 2026-01-31T23:59:59Z.
nlohmann::ordered_json BuildRunReport(CNimbrelDlg& dialog, const RunReport& report, ReportedRun run,
                                      std::string_view utcTime,
                                      std::optional<bool> powerPassed = {});

// Builds and writes the report when one is asked for (AppContext::report); a failure is said
// on standard error and ends the program with status 2.
// The most bytes the report of a run over `slots` controllers can take.
std::size_t ReportBytesAtMost(std::size_t slots);

void WriteRunReport(CNimbrelDlg& dialog, ReportedRun run, std::optional<bool> powerPassed = {});

// The current time as BuildRunReport takes it.
std::string UtcTimeNow();

} // namespace nimbrel
