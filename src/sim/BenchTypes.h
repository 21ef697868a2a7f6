#pragma once
// Records the bench hands to tests: bus counters, wire events, flash command frames.

#include <cstdint>
#include <vector>

namespace nimbrel::sim {

struct BusCounters {
    std::uint64_t configReads = 0;
    std::uint64_t configWrites = 0;
    std::uint64_t registerReads = 0;
    std::uint64_t registerWrites = 0;
    bool operator==(const BusCounters&) const = default;
};

// One event on a controller's SPI wire, recorded while the wire log is on.
struct WireEvent {
    enum class Kind { Select, Deselect, Transmit, Receive };
    Kind kind;
    std::vector<std::uint8_t> bytes; // bytes shifted out (Transmit) or in (Receive)
    bool operator==(const WireEvent&) const = default;
};

// One chip-select frame as the flash saw it.
struct FlashCommand {
    std::uint8_t opcode = 0;
    std::uint32_t address = 0;    // for addressed commands, else 0
    std::uint32_t dataLength = 0; // bytes streamed after opcode (and address)
    bool refused = false;         // not carried out: no latch, protected block, busy, bad frame
    bool operator==(const FlashCommand&) const = default;
};

// Allocations of the program that fail as on an exhausted heap, chosen so a memory case
// lands where a test wants it.
struct MemoryFaultSpec {
    std::uint64_t failProgressReport = 0; // the K-th progress report handed on (1 = first); 0 none
    std::uint32_t failImageCopies = 0;    // that many of a run's first image copies
};

} // namespace nimbrel::sim
