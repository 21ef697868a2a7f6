#pragma once
// The JSON run report (--report FILE): what a run found and did, per slot, for production-line
// scripts. Written at the end of a Start run ("/A" or the button), of "/O", of "/P" and of a
// --restore.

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

struct SlotTime {
    std::uint64_t realMs = 0;
    std::optional<std::uint64_t> modelledMs; // on the bench only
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
    void ClearSlotTimes() { times_.fill(std::nullopt); }
    const std::optional<SlotTime>& TimeOf(std::size_t slot) const { return times_.at(slot); }

    // Replaces the report file in one step (written beside it, then renamed over it).
    // False, with problem set, when it could not be written; WriteFailed() stays true then.
    bool Replace(const nlohmann::ordered_json& report, std::string& problem);

  private:
    std::string path_;
    std::string benchFile_;
    std::array<std::optional<SlotTime>, kReportSlots> times_{};
    bool writeFailed_ = false;
};

// Keeps a slot's time when a report is asked for; otherwise does nothing.
void RecordSlotTimeForReport(CNimbrelDlg& dialog, std::size_t slot, std::uint64_t realMs,
                             std::uint64_t clockMs);

// The report of the run that has just ended, from the dialog's state. powerPassed only for
// PowerSwitch. utcTime in the form 2026-01-31T23:59:59Z.
nlohmann::ordered_json BuildRunReport(CNimbrelDlg& dialog, const RunReport& report, ReportedRun run,
                                      std::string_view utcTime,
                                      std::optional<bool> powerPassed = {});

// Builds and writes the report when one is asked for (AppContext::report); a failure is said
// on standard error and ends the program with status 2.
void WriteRunReport(CNimbrelDlg& dialog, ReportedRun run, std::optional<bool> powerPassed = {});

// The current time as BuildRunReport takes it.
std::string UtcTimeNow();

} // namespace nimbrel
