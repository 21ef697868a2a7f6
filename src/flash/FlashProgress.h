#pragma once
// Progress of a long flash operation, reported through an optional callback. The flash layer
// never prints; front ends turn these reports into status texts or lines.

#include <cstdint>
#include <functional>
#include <string_view>

namespace nimbrel {

enum class FlashPhase : std::uint8_t {
    ReadingTables,
    Erase,
    BlankCheck,
    Program,
    Verify,
    BackingUp, // the whole flash read for a backup, before anything is erased
};

struct FlashProgress {
    FlashPhase phase = FlashPhase::Erase;
    std::uint32_t done = 0;  // bytes done in this phase
    std::uint32_t total = 0; // bytes of this phase
};

// Called on the thread that runs the operation. Empty means nobody listens, and then the
// operations skip the reporting altogether.
using FlashProgressSink = std::function<void(const FlashProgress&)>;

// Reports of one phase are sent at its start (done 0), whenever the whole percent of done to
// total goes up, and when done reaches total: at most 101 per phase, as fine as the work's own
// steps (a page, a sector, a read transfer) allow.

// One phase being reported. A null sink means nobody listens; callers then pass no
// PhaseProgress at all so the byte loops only test a null pointer.
struct PhaseProgress {
    const FlashProgressSink* sink = nullptr;
    FlashProgress report;
    std::uint32_t nextReport = 0; // the first done of the next whole percent
};

// The whole percent that done is of total (0 when total is 0).
std::uint32_t WholePercent(std::uint32_t done, std::uint32_t total);

// Sends the start report when sink is set.
PhaseProgress BeginPhase(const FlashProgressSink& sink, FlashPhase phase, std::uint32_t total);
// Adds bytes (clamped to total) and reports when a step is full or the phase is complete.
void AdvancePhase(PhaseProgress& progress, std::uint32_t bytes);
// The PhaseProgress to hand to byte loops: null when nobody listens.
inline PhaseProgress* Listening(PhaseProgress& progress) {
    return progress.sink != nullptr ? &progress : nullptr;
}

constexpr std::string_view FlashPhaseText(FlashPhase phase) {
    switch (phase) {
    case FlashPhase::ReadingTables:
        return "Reading tables";
    case FlashPhase::Erase:
        return "Erasing";
    case FlashPhase::BlankCheck:
        return "Blank check";
    case FlashPhase::Program:
        return "Programming";
    case FlashPhase::Verify:
        return "Verifying";
    case FlashPhase::BackingUp:
        return "Backing up";
    }
    return "Working";
}

} // namespace nimbrel
