#pragma once
// The frame of one access cycle on a controller's SPI engine: the bus grant, the chip select
// and the finish that gives both back with the window. Command frames build on these.

#include "hw/ControllerTable.h"
#include "hw/HwAccess.h"

#include <cstdint>

namespace nimbrel {

inline constexpr std::uint64_t kGrantTimeoutMs = 3000;

// Sets REQUEST and polls GRANTED for up to 3 s; on time-out clears REQUEST and returns false.
bool RequestSpiGrant(HwAccess& hw, ControllerRecord& c);
void ReleaseSpiGrant(HwAccess& hw, ControllerRecord& c);
// Releases the grant and unmaps the window (window becomes 0).
void FinishSpiAccess(HwAccess& hw, ControllerRecord& c);

void SelectFlash(HwAccess& hw, ControllerRecord& c);
void DeselectFlash(HwAccess& hw, ControllerRecord& c);

} // namespace nimbrel
