#include "app/SlotRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace nimbrel {

namespace {

SlotResult RunOneSlotUntimed(HwAccess hw, const SlotRunPlan& plan, const SlotWork& work,
                             const SlotRunSink& sink) {
    SlotResult result;
    result.slot = work.slot;
    result.code = work.startCode;
    result.counted = work.counted;
    if (!work.erase && !work.update) {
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
    if (work.erase) {
        result.code = EraseDeviceFlash(hw, table, work.slot, writeStatusCell, {}, progress);
    }
    if (work.versionSkipped) {
        result.code = StatusCode::NoOperation;
    } else if (work.update) {
        std::vector<std::uint8_t> image = plan.image;
        result.code = UpdateDeviceFlash(hw, table, image.data(), plan.imageSize, work.slot,
                                        plan.choices, {}, progress);
    }
    result.record = table.slots[work.slot];
    result.attempts = attempts;
    return result;
}

bool TouchesController(const SlotWork& work) {
    return work.erase || work.update;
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
    workers.reserve(threads);
    hw.io.BeginSideBySide(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        const WorkerAccess own = hw.io.SideBySideWorker(t);
        const HwAccess mine{own.io ? *own.io : hw.io, own.clock ? *own.clock : hw.clock,
                            hw.cachePmCapability};
        workers.emplace_back([&, mine] {
            for (std::size_t k = next++; k < plan.slots.size(); k = next++) {
                sink.finished(RunOneSlot(mine, plan, plan.slots[k], sink));
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    hw.io.EndSideBySide();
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
