#pragma once
// Progress of a long flash operation, reported through an optional callback. The flash layer
// never prints; front ends turn these reports into status texts or lines.

#include <cstdint>
#include <functional>
#include <string_view>

namespace nimbrel {

enum class FlashPhase : std::uint8_t { ReadingTables, Erase, BlankCheck, Program, Verify };

struct FlashProgress {
    FlashPhase phase = FlashPhase::Erase;
    std::uint32_t done = 0;  // bytes done in this phase
    std::uint32_t total = 0; // bytes of this phase
};

// Called on the thread that runs the operation. Empty means nobody listens, and then the
// operations skip the reporting altogether.
using FlashProgressSink = std::function<void(const FlashProgress&)>;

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
    }
    return "Working";
}

} // namespace nimbrel
