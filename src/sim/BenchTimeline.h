#pragma once
// A line of virtual time: the bus accesses made along it and the pauses taken. Time is derived
// from the counts, so a bus access only counts itself.

#include "sim/BenchTypes.h"

#include <cstdint>

namespace nimbrel::sim {

// What each bus access costs, in nanoseconds of virtual time.
struct BusCosts {
    std::uint64_t configReadNs = 0;
    std::uint64_t configWriteNs = 0;
    std::uint64_t registerReadNs = 0;
    std::uint64_t registerWriteNs = 0;
};

struct BenchTimeline {
    BusCounters counts;
    std::uint64_t startNs = 0;
    std::uint64_t pausedNs = 0;
    // Time the counted accesses took less than one after the other, because they were made
    // side by side; never more than the bus time of the counts.
    std::uint64_t overlapNs = 0;
    // Elapsed time of side-by-side sections, whose accesses' own cost is in overlapNs.
    std::uint64_t sideBySideNs = 0;
    std::uint64_t badAccesses = 0;
    std::int32_t controller = -1; // the controller last worked on along this line

    // Work on another controller starts on a whole millisecond, so a controller's time-outs
    // count the same polls whichever controllers were worked on before it, here or elsewhere.
    void TakeUp(std::int32_t next, const BusCosts& c) {
        controller = next;
        const std::uint64_t intoMs = NowNs(c) % 1000000;
        if (intoMs != 0) {
            pausedNs += 1000000 - intoMs;
        }
    }

    // Time on the one configuration path that every function's configuration access takes.
    std::uint64_t ConfigNs(const BusCosts& c) const {
        return counts.configReads * c.configReadNs + counts.configWrites * c.configWriteNs;
    }
    std::uint64_t BusNs(const BusCosts& c) const {
        return ConfigNs(c) + counts.registerReads * c.registerReadNs +
               counts.registerWrites * c.registerWriteNs - overlapNs + sideBySideNs;
    }
    std::uint64_t NowNs(const BusCosts& c) const { return startNs + pausedNs + BusNs(c); }
};

} // namespace nimbrel::sim
