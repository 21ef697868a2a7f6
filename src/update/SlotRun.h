#pragma once
// The controller work of a Start run, done away from the owner thread: each slot on its own
// copy of the controller table and of the image, one slot after the other or several side by
// side. Everything it finds goes out through the sink; it never touches the dialog.

#include "flash/FlashProgress.h"
#include "hw/ControllerTable.h"
#include "hw/HwAccess.h"
#include "platform/DeviceEnumerator.h"
#include "platform/StopRequest.h"
#include "update/AllocationFaults.h"
#include "update/DeviceProcedures.h"
#include "update/StatusCode.h"
#include "update/TableRecovery.h"

#include <array>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// Most controllers worked on at once.
inline constexpr std::size_t kMaxJobs = 16;

// One selected slot, as the owner decided it before the run.
struct SlotWork {
    std::size_t slot = 0;
    StatusCode startCode = StatusCode::NoOperation; // the code when nothing runs
    bool erase = false;
    bool update = false;
    bool restore = false;        // writes plan.restoreData back (nothing else runs)
    bool versionSkipped = false; // ends with NoOperation (after an erase, if one ran)
    bool counted = true;         // counts as passed or failed and moves the bar
};

struct SlotRunPlan {
    std::vector<SlotWork> slots; // ascending slot order
    ControllerTable table;
    std::vector<std::uint8_t> image; // the loaded image; every slot gets a copy of it
    std::uint32_t imageSize = 0;
    UpdateChoices choices;
    std::size_t parallel = 1; // slots worked on at once; 1 also when the backend is not safe
    // Once requested, no further slot starts: the slots in progress end whole, the others end
    // NoOperation without touching their controller.
    const StopRequest* stop = nullptr;
    // Where an update keeps the tables it preserves until its verify passed; null: nowhere.
    RecoveryStore* recoveryStore = nullptr;
    std::string imageVersion; // for the records

    FlashBackup* backup = nullptr; // --backup-dir: a full copy before each slot's first erase
    // A restore: the backup's bytes and the controller and part they must go onto.
    std::vector<std::uint8_t> restoreData;
    BoardIdentity restoreIdentity;
    AllocationFaults* faults = nullptr; // test hook: allocations that are to fail
};

struct SlotResult {
    std::size_t slot = 0;
    StatusCode code = StatusCode::NoOperation;
    bool counted = true;
    bool started = true; // false: a stop request came before the slot's controller was touched
    std::optional<ControllerRecord> record; // the slot's record as the procedure left it
    std::uint64_t realMs = 0;               // wall time the slot took
    std::uint64_t clockMs = 0;              // the machine clock's milliseconds it took
    RecoveryOutcome recovery;               // what the slot's recovery record did
    std::string problem; // why the slot's work broke off (it then ends failed); empty if not
    // Erase (or erase and program) attempts the flash work began; none when no procedure ran.
    std::optional<std::uint32_t> attempts;
};

// Called on the threads that do the work, never on the owner thread's behalf: a sink posts.
struct SlotRunSink {
    std::function<void(std::size_t slot, std::string text)> statusText;
    std::function<void(std::size_t slot, FlashProgress report)> progress; // may be empty
    std::function<void(SlotResult result)> finished;
};

// Works through plan.slots and reports each through sink.finished. With plan.parallel 1 the
// slots run in order on the calling thread and finish in order. Nothing escapes: work that
// breaks off ends its slot failed (with the access finished and the reason in problem), and
// threads that cannot be started leave the work to fewer threads, down to the calling one.
void RunSlots(HwAccess hw, const SlotRunPlan& plan, const SlotRunSink& sink);

// Where the progress bar stands during a run: just after the last counted slot that has every
// counted slot before it finished, so slots that end early never fill the bar while an
// earlier one still runs. One at a time, that is one past the slot that finished last.
int BarPosition(const std::array<bool, kMaxControllers>& counted,
                const std::array<bool, kMaxControllers>& waiting);

// "Programming 45%": what a Status cell shows while its slot runs.
std::string SlotProgressText(const FlashProgress& report);

// Passes a report on only when its phase or whole percent differs from the last one passed.
class ProgressThrottle {
  public:
    bool Take(const FlashProgress& report);
    // The last report taken was not passed on after all: the next one goes out.
    void Forget();

  private:
    std::optional<FlashPhase> phase_;
    std::uint32_t percent_ = 0;
};

std::uint32_t ProgressPercent(const FlashProgress& report);

} // namespace nimbrel
