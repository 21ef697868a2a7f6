#pragma once
// The JSON run report (--report FILE): what a run found and did, per slot, for production-line
// scripts. Written at the end of a Start run ("/A" or the button), of "/O", of "/P" and of a
// --restore.

#include "app/DryRun.h"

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
struct RecoveryOutcome;

inline constexpr std::size_t kReportSlots = 16;

// Which run a report describes.
enum class ReportedRun { Start, AutoStart, DeviceLog, PowerSwitch, Restore };

struct SlotTime {
    std::uint64_t realMs = 0;
    std::optional<std::uint64_t> modelledMs; // on the bench only
};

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

    // The bench's clock is modelled, so there its milliseconds are kept beside the real ones.
    void SetSlotTime(std::size_t slot, std::uint64_t realMs, std::uint64_t clockMs);
    // Clears what the last run left: times, recoveries, attempts and dry-run verdicts.
    void ClearSlotTimes();
    const std::optional<SlotTime>& TimeOf(std::size_t slot) const { return times_.at(slot); }
    void SetSlotRecovery(std::size_t slot, SlotRecovery recovery);
    const std::optional<SlotRecovery>& RecoveryOf(std::size_t slot) const {
        return recoveries_.at(slot);
    }
    // Erase or image-write attempts a slot's flash work began; none for a slot not worked on.
    void SetSlotAttempts(std::size_t slot, std::optional<std::uint32_t> attempts);
    std::optional<std::uint32_t> AttemptsOf(std::size_t slot) const { return attempts_.at(slot); }
    // --dry-run: what a slot would have had done.
    void SetDryRunVerdict(std::size_t slot, const DryRunVerdict& verdict);
    const std::optional<DryRunVerdict>& DryRunOf(std::size_t slot) const {
        return dryRun_.at(slot);
    }

    // Start runs: the recovery records that wait for a controller not found at their location.
    void SetRecoveryWaiting(std::vector<std::string> lines) { waiting_ = std::move(lines); }
    const std::vector<std::string>& RecoveryWaiting() const { return waiting_; }

    // Whether the report of a run over `slots` controllers can be written now: a probe beside
    // it of as many bytes as such a report can take, written to the disk and removed again.
    bool Probe(std::size_t slots, std::string& problem) const;

    // Replaces the report file in one step and durably (ReplaceFileDurably).
    // False, with problem set, when it could not be written; WriteFailed() stays true then.
    bool Replace(const nlohmann::ordered_json& report, std::string& problem);

  private:
    std::string path_;
    std::string benchFile_;
    std::array<std::optional<SlotTime>, kReportSlots> times_{};
    std::array<std::optional<SlotRecovery>, kReportSlots> recoveries_{};
    std::array<std::optional<std::uint32_t>, kReportSlots> attempts_{};
    std::array<std::optional<DryRunVerdict>, kReportSlots> dryRun_{};
    std::vector<std::string> waiting_;
    bool writeFailed_ = false;
};

// Keeps a slot's time when a report is asked for; otherwise does nothing.
void RecordSlotTimeForReport(CNimbrelDlg& dialog, std::size_t slot, std::uint64_t realMs,
                             std::uint64_t clockMs);
// Keeps a slot's attempt count when a report is asked for; otherwise does nothing.
void RecordSlotAttemptsForReport(CNimbrelDlg& dialog, std::size_t slot,
                                 std::optional<std::uint32_t> attempts);

// Keeps what a slot's recovery record did when a report is asked for and there is something
// to say; otherwise does nothing.
void RecordSlotRecoveryForReport(CNimbrelDlg& dialog, std::size_t slot,
                                 const RecoveryOutcome& outcome);

// The report of the run that has just ended, from the dialog's state. powerPassed only for
// PowerSwitch. utcTime in the form 2026-01-31T23:59:59Z.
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
