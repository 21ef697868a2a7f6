#pragma once
// --backup-dir: the folder that receives a full copy of each slot's flash before the slot's
// first erase, as "<bus>-<dev>-<fn>-<UTC yyyymmddThhmmss>.bin" with its ".json" sidecar.

#include "flash/FlashBackup.h"
#include "hw/ControllerTable.h"

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace nimbrel {

// By slot: why a copy taken in this run would be of a flash an update cut short (empty: it
// would not).
using CutShortFlashes = std::array<std::string, kMaxControllers>;

class BackupDirectory final : public FlashBackup {
  public:
    // now: the time stamped on backups (empty: the system clock).
    explicit BackupDirectory(std::string directory, std::function<std::time_t()> now = {});

    // Before the run: the folder exists and a new file can be made in it. A probe file is
    // made and removed again.
    static bool Check(std::string_view directory, std::string& problem);

    const std::string& Directory() const { return directory_; }

    // Owner thread, before a run's work starts: every slot wants its copy again, and the
    // copies of the slots in cutShort say they are of a flash an update cut short.
    void BeginRun(const CutShortFlashes& cutShort = {});
    // Owner thread, once the slot's work has ended.
    const SlotBackupOutcome& Outcome(std::size_t slot) const override { return outcomes_.at(slot); }

    // Each slot is worked on by one thread at a time, and only its own outcome is touched.
    bool Wanted(std::size_t slot) const override;
    bool Keep(std::size_t slot, const ControllerRecord& controller,
              std::span<const std::uint8_t> contents) override;
    void ReadFailed(std::size_t slot, const ControllerRecord& controller,
                    std::string_view reason) override;

  private:
    std::string directory_;
    std::function<std::time_t()> now_;
    std::array<SlotBackupOutcome, kMaxControllers> outcomes_{};
    CutShortFlashes cutShort_{};
};

} // namespace nimbrel
