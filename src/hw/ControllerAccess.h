#pragma once
// Opening a controller's register window, and the power-state rule that precedes every
// register access.

#include "hw/ControllerTable.h"
#include "platform/VeskIo.h"

#include <cstdint>

namespace nimbrel {

// Longest capability list walked; a list that loops ends here.
inline constexpr int kMaxCapabilityVisits = 48;

// Brings the controller to D0 with memory decoding and bus mastering on. Configuration
// reads only while it already is in D0. Walks the capability list every time, unless the
// record's open enabled its cache: then only the open's first check walks, and later ones
// read the control/status byte it found (one read), walking again when that reads 0xFF.
void EnsurePowerStateD0(VeskIo& io, const ControllerRecord& controller);

// Reads the identification and BAR0, maps the window and clears SPI_CFG bits 1-3.
// Needs bus, device, function and the found IDs set; IDs that read otherwise now, a BAR0 of
// 0 or a failed mapping give false and leave nothing mapped (window 0). Starts the record's
// power-state cache afresh, enabled as cachePmCapability says.
bool OpenController(VeskIo& io, ControllerRecord& controller, bool cachePmCapability = false);

// Register accesses on the mapped window, each preceded by EnsurePowerStateD0.
inline std::uint8_t ReadRegister8(VeskIo& io, const ControllerRecord& c, std::uint32_t offset) {
    EnsurePowerStateD0(io, c);
    std::uint8_t v = 0;
    io.ReadMEM(c.window + offset, 1, &v);
    return v;
}

inline void WriteRegister8(VeskIo& io, const ControllerRecord& c, std::uint32_t offset,
                           std::uint8_t value) {
    EnsurePowerStateD0(io, c);
    io.WriteMEM(c.window + offset, 1, &value);
}

// bytes[k] is byte k of the register.
inline void ReadRegister32(VeskIo& io, const ControllerRecord& c, std::uint32_t offset,
                           std::uint8_t (&bytes)[4]) {
    EnsurePowerStateD0(io, c);
    io.ReadMEM(c.window + offset, 4, bytes);
}

inline void WriteRegister32(VeskIo& io, const ControllerRecord& c, std::uint32_t offset,
                            const std::uint8_t (&bytes)[4]) {
    EnsurePowerStateD0(io, c);
    io.WriteMEM(c.window + offset, 4, bytes);
}

} // namespace nimbrel
