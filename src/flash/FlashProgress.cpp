/*
 * Limits progress reports to whole-percent steps: BeginPhase sets the first threshold, and
 * AdvancePhase adds bytes and calls the sink when the threshold or the end is reached.
 */
#include "flash/FlashProgress.h"

namespace nimbrel {

namespace {

// The smallest done whose whole percent is above that of `done`.
std::uint32_t NextPercentStart(std::uint32_t done, std::uint32_t total) {
    const std::uint64_t next = std::uint64_t{WholePercent(done, total)} + 1;
    // Rounds up to the first byte count that reaches the percent: for 4096 bytes, 1 percent starts
    // at 41, since 40 still gives 0. The 64-bit product cannot overflow.
    return static_cast<std::uint32_t>((next * total + 99) / 100);
}

} // namespace

std::uint32_t WholePercent(std::uint32_t done, std::uint32_t total) {
    if (total == 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::uint64_t{done < total ? done : total} * 100 / total);
}

PhaseProgress BeginPhase(const FlashProgressSink& sink, FlashPhase phase, std::uint32_t total) {
    PhaseProgress p;
    p.report = FlashProgress{phase, 0, total};
    p.nextReport = NextPercentStart(0, total);
    if (sink) {
        p.sink = &sink;
        sink(p.report);
    }
    return p;
}

void AdvancePhase(PhaseProgress& p, std::uint32_t bytes) {
    // A completed phase reports nothing more.
    if (p.sink == nullptr || p.report.done == p.report.total) {
        return;
    }
    const std::uint32_t left = p.report.total - p.report.done;
    p.report.done += bytes < left ? bytes : left;
    if (p.report.done == p.report.total || p.report.done >= p.nextReport) {
        p.nextReport = NextPercentStart(p.report.done, p.report.total);
        (*p.sink)(p.report);
    }
}

} // namespace nimbrel
