#include "flash/FlashProgress.h"

namespace nimbrel {

PhaseProgress BeginPhase(const FlashProgressSink& sink, FlashPhase phase, std::uint32_t total) {
    PhaseProgress p;
    p.report = FlashProgress{phase, 0, total};
    if (sink) {
        p.sink = &sink;
        sink(p.report);
    }
    return p;
}

void AdvancePhase(PhaseProgress& p, std::uint32_t bytes) {
    if (p.sink == nullptr || p.report.done == p.report.total) {
        return;
    }
    const std::uint32_t left = p.report.total - p.report.done;
    p.report.done += bytes < left ? bytes : left;
    if (p.report.done == p.report.total || p.report.done - p.lastReported >= kProgressStepBytes) {
        p.lastReported = p.report.done;
        (*p.sink)(p.report);
    }
}

} // namespace nimbrel
