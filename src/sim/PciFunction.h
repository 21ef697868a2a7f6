#pragma once
// One PCI function's 256-byte configuration space, with the write rules of a real device.

#include "sim/BenchSpec.h"

#include <array>
#include <cstdint>

namespace nimbrel::sim {

struct PciFunction {
    std::array<std::uint8_t, 256> config{};
    std::uint8_t pmOffset = 0; // the power-management capability, 0 when there is none

    // Memory decoding on and power state D0: only then does the register window answer.
    bool Decoding() const {
        return (config[0x04] & 0x02) != 0 && (pmOffset == 0 || (config[pmOffset + 4] & 0x03) == 0);
    }
    std::uint32_t Bar0() const {
        return config[0x10] | (config[0x11] << 8) | (config[0x12] << 16) |
               (std::uint32_t{config[0x13]} << 24);
    }
};

// Configuration space at power-up. configVersion is taken as given (a fromFlash version is
// filled in by the caller).
PciFunction BuildPciFunction(const DeviceSpec& spec);

// Writable: the command byte, cache line size, interrupt line and the power state bits of the
// power-management control/status byte. Everything else is read-only.
void WriteConfigByte(PciFunction& function, std::uint8_t offset, std::uint8_t value);

} // namespace nimbrel::sim
