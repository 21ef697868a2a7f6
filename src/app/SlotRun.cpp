#include "app/SlotRun.h"

#include "flash/SpiEngine.h"
#include "image/ValidateImage.h"
#include "platform/WorkerThreads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

namespace nimbrel {

namespace {

// Work that broke off may have left the chip selected, the grant requested and the window
// mapped: none of it may outlive the slot.
void EndBrokenAccess(HwAccess& hw, ControllerRecord& c) {
    try {
        if (c.window != 0) {
            DeselectFlash(hw, c);
        }
        FinishSpiAccess(hw, c);
    } catch (...) {
        c.window = 0;
    }
}

SlotResult RunOneSlotUntimed(HwAccess hw, const SlotRunPlan& plan, const SlotWork& work,
                             const SlotRunSink& sink) {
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
    ControllerTable table = plan.table;
    const StatusCellWriter writeStatusCell = [&sink](std::size_t slot, std::string_view text) {
        sink.statusText(slot, std::string(text));
    };
    // Every attempt of an erase or an image write starts with its erase phase, so counting
    // those starts counts the attempts. Only whole-percent steps and phase changes go out.
    ProgressThrottle throttle;
    std::uint32_t attempts = 0;
    const FlashProgressSink progress = [&](const FlashProgress& report) {
        if (report.phase == FlashPhase::Erase && report.done == 0) {
            ++attempts;
        }
        if (sink.progress && throttle.Take(report)) {
            sink.progress(work.slot, report);
        }
    };
    bool updating = false;
    try {
        if (work.restore) {
            updating = true;
            result.code =
                plan.restoreData.size() == plan.restoreIdentity.size
                    ? RestoreDeviceFlash(hw, table, work.slot, plan.restoreIdentity,
                                         plan.restoreData.data(), {}, progress, plan.backup)
                    : StatusCode::NoOperation;
            result.record = table.slots[work.slot];
            result.attempts = attempts;
            return result;
        }
        if (plan.faults != nullptr) {
            plan.faults->ImageCopy();
        }
        std::vector<std::uint8_t> image = plan.image;
        UpdateChoices choices = plan.choices;
        const PciSubsystemIds& ids = plan.subsystems[work.slot % kMaxControllers];
        const RecoveryContext recovery{.store = plan.recoveryStore,
                                       .subsystemVendorId = ids.vendorId,
                                       .subsystemId = ids.id,
                                       .imageVersion = plan.imageVersion,
                                       .validImage = ValidateFirmwareImage};
        const RecoveryContext* context = plan.recoveryStore ? &recovery : nullptr;
        // An update after an erase keeps the tables the board had before that erase.
        if (work.erase && work.update && !choices.registerTableOnly &&
            (choices.keepCustomerConfig || choices.keepRecordTable)) {
            updating = true;
            const StatusCode kept =
                KeepTablesBeforeErase(hw, table, image.data(), plan.imageSize, work.slot, choices,
                                      progress, context, &result.recovery);
            if (kept != StatusCode::NoOperation) {
                result.code = kept;
                result.record = table.slots[work.slot];
                result.attempts = attempts;
                return result;
            }
            choices.keptTablesRead = true;
        }
        // The backup knows whether this slot's copy is kept: the update after an erase takes
        // none.
        if (work.erase) {
            result.code =
                EraseDeviceFlash(hw, table, work.slot, writeStatusCell, {}, progress, plan.backup);
        }
        if (work.versionSkipped) {
            result.code = StatusCode::NoOperation;
        } else if (work.update) {
            updating = true;
            result.code =
                UpdateDeviceFlash(hw, table, image.data(), plan.imageSize, work.slot, choices, {},
                                  progress, plan.backup, context, &result.recovery);
        }
    } catch (const std::exception& e) {
        result.problem = e.what();
    } catch (...) {
        result.problem = "unknown failure";
    }
    if (!result.problem.empty()) {
        result.code = updating ? StatusCode::UpdateFail : StatusCode::EraseFail;
        EndBrokenAccess(hw, table.slots[work.slot]);
    }
    result.record = table.slots[work.slot];
    result.attempts = attempts;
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
        result.problem = "out of memory";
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

SlotResult RunOneSlot(HwAccess hw, const SlotRunPlan& plan, const SlotWork& work,
                      const SlotRunSink& sink) {
    if (TouchesController(work) && plan.stop != nullptr && plan.stop->Requested()) {
        return NotStarted(work);
    }
    const auto realStart = std::chrono::steady_clock::now();
    const std::uint64_t clockStart = hw.clock.NowMs();
    SlotResult result = RunOneSlotUntimed(hw, plan, work, sink);
    result.realMs =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - realStart)
                                       .count());
    const std::uint64_t clockEnd = hw.clock.NowMs();
    result.clockMs = clockEnd >= clockStart ? clockEnd - clockStart : 0;
    return result;
}

} // namespace

void RunSlots(HwAccess hw, const SlotRunPlan& plan, const SlotRunSink& sink) {
    const std::size_t threads = std::min(plan.parallel, plan.slots.size());
    if (threads <= 1) {
        for (const SlotWork& work : plan.slots) {
            sink.finished(RunOneSlot(hw, plan, work, sink));
        }
        return;
    }
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    hw.io.BeginSideBySide(threads);
    const auto drain = [&](std::size_t lane, HwAccess mine) {
        for (std::size_t k = next++; k < plan.slots.size(); k = next++) {
            try {
                hw.io.SideBySideItem(lane, k);
                sink.finished(RunOneSlot(mine, plan, plan.slots[k], sink));
            } catch (...) {
                PassOnBareFailure(plan.slots[k], sink);
            }
        }
    };
    for (std::size_t t = 0; t < threads; ++t) {
        const WorkerAccess own = hw.io.SideBySideWorker(t);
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
            drain(t, mine);
            break;
        }
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    hw.io.EndSideBySide();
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
