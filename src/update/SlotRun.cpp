#include "update/SlotRun.h"

#include "image/ValidateImage.h"
#include "platform/SideBySideWork.h"
#include "platform/WorkerThreads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace nimbrel {

namespace {

// What a slot needs of its own, taken before its controller is touched: its copy of the table
// and, when it keeps a table, of the image, which the kept tables are written into. Without a
// kept table every slot reads the plan's image.
struct SlotMemory {
    ControllerTable table;
    std::vector<std::uint8_t> image;
};

bool KeepsTable(const UpdateChoices& choices) {
    return choices.keepCustomerConfig || choices.keepRecordTable;
}

// Empty when memory is short: nothing has been touched yet.
std::optional<SlotMemory> TakeSlotMemory(const SlotRunPlan& plan, const SlotWork& work) noexcept {
    try {
        SlotMemory memory{.table = plan.table, .image = {}};
        if (work.update && !work.versionSkipped && KeepsTable(plan.choices)) {
            if (plan.faults != nullptr) {
                plan.faults->ImageCopy();
            }
            memory.image = plan.image;
        }
        return memory;
    } catch (...) {
        return std::nullopt;
    }
}

// Attempts the slot's procedures began, counted as they begin: a procedure that throws
// part-way still has its own counted.
struct SlotAttempts {
    std::uint32_t erase = 0;
    std::uint32_t update = 0; // the update's or the restore's
    std::uint32_t Total() const { return erase + update; }
};

// The slot's erase and update procedures on its own table; updating turns true once the
// update's part of the work began.
void RunProcedures(HwAccess& hw, const SlotRunPlan& plan, const SlotWork& work, SlotMemory& memory,
                   const StatusCellWriter& writeStatusCell, const FlashProgressSink& progress,
                   SlotResult& result, SlotAttempts& attempts, bool& updating) {
    ControllerTable& table = memory.table;
    UpdateChoices choices = plan.choices;
    // The procedure writes into the image only the tables it keeps; without one, the
    // shared image is only read.
    std::uint8_t* image =
        KeepsTable(choices) ? memory.image.data() : const_cast<std::uint8_t*>(plan.image.data());
    const RecoveryContext recovery{.store = plan.recoveryStore,
                                   .imageVersion = plan.imageVersion,
                                   .validImage = ValidateFirmwareImage,
                                   .controllerLocations = ControllerLocations(table)};
    const RecoveryContext* context = plan.recoveryStore ? &recovery : nullptr;
    // An update after an erase keeps the tables the board had before that erase.
    if (work.erase && work.update && !choices.registerTableOnly && KeepsTable(choices)) {
        updating = true;
        const StatusCode kept = KeepTablesBeforeErase(hw, table, image, plan.imageSize, work.slot,
                                                      choices, progress, context, &result.recovery);
        if (kept != StatusCode::NoOperation) {
            result.code = kept;
            return;
        }
        choices.keptTablesRead = true;
    }
    // The backup knows whether this slot's copy is kept: the update after an erase takes
    // none.
    if (work.erase) {
        result.code = EraseDeviceFlash(hw, table, work.slot, writeStatusCell, {}, progress,
                                       plan.backup, &attempts.erase)
                          .code;
    }
    if (work.versionSkipped) {
        result.code = StatusCode::NoOperation;
    } else if (work.update) {
        updating = true;
        result.code =
            UpdateDeviceFlash(hw, table, image, plan.imageSize, work.slot, choices, {}, progress,
                              plan.backup, context, &result.recovery, &attempts.update)
                .code;
    }
}

SlotResult RunOneSlotUntimed(HwAccess hw, const SlotRunPlan& plan, const SlotWork& work,
                             const SlotRunSink& sink, SlotMemory& memory) {
    SlotResult result;
    result.slot = work.slot;
    result.code = work.startCode;
    result.counted = work.counted;
    if (!work.erase && !work.update && !work.restore) {
        if (work.versionSkipped) {
            result.code = StatusCode::NoOperation;
        }
        return result;
    }
    // A table of its own: the procedures note the window and the part in the slot's record.
    ControllerTable& table = memory.table;
    // Nothing the display side does may throw into flash work: a text or report that cannot
    // be passed on is dropped, and a later one takes its place.
    const StatusCellWriter writeStatusCell = [&sink](std::size_t slot,
                                                     std::string_view text) noexcept {
        try {
            sink.statusText(slot, std::string(text));
        } catch (...) {
        }
    };
    // Only whole-percent steps and phase changes go out.
    ProgressThrottle throttle;
    const FlashProgressSink progress = [&](const FlashProgress& report) noexcept {
        if (sink.progress && throttle.Take(report)) {
            try {
                sink.progress(work.slot, report);
            } catch (...) {
                throttle.Forget();
            }
        }
    };
    bool updating = false;
    SlotAttempts attempts;
    try {
        if (work.restore) {
            updating = true;
            if (plan.restoreData.size() == plan.restoreIdentity.flashSize) {
                result.code = RestoreDeviceFlash(hw, table, work.slot, plan.restoreIdentity,
                                                 plan.restoreData.data(), {}, progress, plan.backup,
                                                 &attempts.update)
                                  .code;
            } else {
                result.code = StatusCode::NoOperation;
            }
        } else {
            RunProcedures(hw, plan, work, memory, writeStatusCell, progress, result, attempts,
                          updating);
        }
    } catch (const std::exception& e) {
        result.problem = e.what();
    } catch (...) {
        result.problem = "unknown failure";
    }
    if (!result.problem.empty()) {
        // The opened controller gave back the chip select, grant and window on its way out.
        result.code = updating ? StatusCode::UpdateFail : StatusCode::EraseFail;
    }
    result.record = table.slots[work.slot];
    result.attempts = attempts.Total();
    return result;
}

// Memory ran out even around the slot's own work: a result without a record, if even that
// can be passed on, rather than the process taken down with every other slot.
void PassOnBareFailure(const SlotWork& work, const SlotRunSink& sink) noexcept {
    try {
        SlotResult result;
        result.slot = work.slot;
        result.counted = work.counted;
        result.code = work.update || work.restore ? StatusCode::UpdateFail : StatusCode::EraseFail;
        result.problem = "not enough memory for the slot's work";
        sink.finished(std::move(result));
    } catch (...) {
    }
}

bool TouchesController(const SlotWork& work) {
    return work.erase || work.update || work.restore;
}

SlotResult NotStarted(const SlotWork& work) {
    SlotResult result;
    result.slot = work.slot;
    result.code = StatusCode::NoOperation;
    result.counted = work.counted;
    result.started = false;
    return result;
}

// Empty when the slot could not get the memory it needs; its controller was not touched.
std::optional<SlotResult> RunOneSlot(HwAccess hw, const SlotRunPlan& plan, const SlotWork& work,
                                     const SlotRunSink& sink) {
    if (TouchesController(work) && plan.stop != nullptr && plan.stop->Requested()) {
        return NotStarted(work);
    }
    std::optional<SlotMemory> memory = TakeSlotMemory(plan, work);
    if (!memory) {
        return std::nullopt;
    }
    const auto realStart = std::chrono::steady_clock::now();
    const std::uint64_t clockStart = hw.clock.NowMs();
    SlotResult result = RunOneSlotUntimed(hw, plan, work, sink, *memory);
    result.realMs =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - realStart)
                                       .count());
    const std::uint64_t clockEnd = hw.clock.NowMs();
    result.clockMs = clockEnd >= clockStart ? clockEnd - clockStart : 0;
    return result;
}

// The slots not yet taken, and how many workers still take them. A worker that cannot get a
// slot's memory puts the slot back and stops, unless it is the last: the others then do the
// work with less memory between them, down to one worker, as with one job.
class SlotQueue {
  public:
    explicit SlotQueue(std::size_t count) : count_(count) { returned_.reserve(count); }

    // Every worker counts from before the first one starts, so none of them takes itself for
    // the last while others are still to come.
    void Join(std::size_t workers) {
        const std::lock_guard lock(mutex_);
        takers_ += workers;
    }
    // Workers that will not come after all.
    void Leave(std::size_t workers) {
        const std::lock_guard lock(mutex_);
        takers_ -= std::min(workers, takers_);
    }
    // The next slot, or none: the caller has stopped taking slots.
    std::optional<std::size_t> Take() {
        const std::lock_guard lock(mutex_);
        if (!returned_.empty()) {
            const std::size_t k = returned_.back();
            returned_.pop_back();
            return k;
        }
        if (next_ < count_) {
            return next_++;
        }
        --takers_;
        return std::nullopt;
    }
    // True: the slot is back for another worker and the caller has stopped taking slots.
    // False: the caller is the last one, so the slot is its own to fail.
    bool GiveBack(std::size_t k) noexcept {
        const std::lock_guard lock(mutex_);
        if (takers_ <= 1) {
            return false;
        }
        returned_.push_back(k); // within the capacity reserved for every slot
        --takers_;
        return true;
    }

  private:
    std::mutex mutex_;
    const std::size_t count_;
    std::size_t next_ = 0;
    std::vector<std::size_t> returned_;
    std::size_t takers_ = 0;
};

} // namespace

void RunSlots(HwAccess hw, const SlotRunPlan& plan, const SlotRunSink& sink) {
    const std::size_t threads = std::min(plan.parallel, plan.slots.size());
    if (threads <= 1) {
        for (const SlotWork& work : plan.slots) {
            std::optional<SlotResult> result = RunOneSlot(hw, plan, work, sink);
            if (result) {
                sink.finished(std::move(*result));
            } else {
                PassOnBareFailure(work, sink);
            }
        }
        return;
    }
    SlotQueue queue(plan.slots.size());
    std::vector<std::thread> workers;
    // Only a backend that models time has side-by-side hooks; real machines need none.
    SideBySideWork* const side = hw.io.SideBySide();
    if (side) {
        side->BeginSideBySide(threads);
    }
    queue.Join(threads);
    const auto drain = [&](std::size_t lane, HwAccess mine) {
        while (const std::optional<std::size_t> k = queue.Take()) {
            const SlotWork& work = plan.slots[*k];
            try {
                if (side) {
                    side->SideBySideItem(lane, *k);
                }
                std::optional<SlotResult> result = RunOneSlot(mine, plan, work, sink);
                if (!result && queue.GiveBack(*k)) {
                    return;
                }
                if (result) {
                    sink.finished(std::move(*result));
                } else {
                    PassOnBareFailure(work, sink);
                }
            } catch (...) {
                PassOnBareFailure(work, sink);
            }
        }
    };
    for (std::size_t t = 0; t < threads; ++t) {
        const WorkerAccess own = side ? side->SideBySideWorker(t) : WorkerAccess{};
        const HwAccess mine{own.io ? *own.io : hw.io, own.clock ? *own.clock : hw.clock,
                            hw.cachePmCapability};
        try {
            workers.reserve(threads);
            workers.emplace_back([&drain, t, mine] {
                LowerCurrentThreadPriority();
                LeaveStopSignalsToOtherThreads();
                drain(t, mine);
            });
        } catch (const std::exception&) {
            // No more threads to be had: this one takes the lane, and the started ones the rest.
            queue.Leave(threads - t - 1);
            drain(t, mine);
            break;
        }
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    if (side) {
        side->EndSideBySide();
    }
}

int BarPosition(const std::array<bool, kMaxControllers>& counted,
                const std::array<bool, kMaxControllers>& waiting) {
    int position = 0;
    for (std::size_t s = 0; s < kMaxControllers; ++s) {
        if (!counted[s]) {
            continue;
        }
        if (waiting[s]) {
            break;
        }
        position = static_cast<int>(s) + 1;
    }
    return position;
}

std::uint32_t ProgressPercent(const FlashProgress& report) {
    return WholePercent(report.done, report.total);
}

std::string SlotProgressText(const FlashProgress& report) {
    return std::string(FlashPhaseText(report.phase)) + " " +
           std::to_string(ProgressPercent(report)) + "%";
}

void ProgressThrottle::Forget() {
    phase_.reset();
}

bool ProgressThrottle::Take(const FlashProgress& report) {
    const std::uint32_t percent = ProgressPercent(report);
    if (phase_ == report.phase && percent == percent_) {
        return false;
    }
    phase_ = report.phase;
    percent_ = percent;
    return true;
}

} // namespace nimbrel
