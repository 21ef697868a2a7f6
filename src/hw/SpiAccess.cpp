#include "hw/SpiAccess.h"

#include "hw/ControllerAccess.h"
#include "hw/WindowRegisters.h"

namespace nimbrel {

namespace {

void SetCtrlBits(HwAccess& hw, ControllerRecord& c, std::uint8_t set, std::uint8_t clear) {
    const std::uint8_t v = ReadRegister8(hw.io, c, kSpiCtrl);
    WriteRegister8(hw.io, c, kSpiCtrl, static_cast<std::uint8_t>((v & ~clear) | set));
}

} // namespace

bool RequestSpiGrant(HwAccess& hw, ControllerRecord& c) {
    const std::uint8_t g = ReadRegister8(hw.io, c, kSpiGrant);
    WriteRegister8(hw.io, c, kSpiGrant, static_cast<std::uint8_t>(g | kGrantRequest));
    const std::uint64_t start = hw.clock.NowMs();
    do {
        if (ReadRegister8(hw.io, c, kSpiGrant) & kGrantGranted) {
            return true;
        }
    } while ((hw.clock.NowMs() - start) / 1000 < kGrantTimeoutMs / 1000);
    ReleaseSpiGrant(hw, c);
    return false;
}

void ReleaseSpiGrant(HwAccess& hw, ControllerRecord& c) {
    const std::uint8_t g = ReadRegister8(hw.io, c, kSpiGrant);
    WriteRegister8(hw.io, c, kSpiGrant, static_cast<std::uint8_t>(g & ~kGrantRequest));
}

void FinishSpiAccess(HwAccess& hw, ControllerRecord& c) {
    if (c.window == 0) {
        return;
    }
    ReleaseSpiGrant(hw, c);
    hw.io.UnmapVeskIO(c.window, kWindowLength);
    c.window = 0;
}

void SelectFlash(HwAccess& hw, ControllerRecord& c) {
    SetCtrlBits(hw, c, 0, kCtrlCsHigh);
}

void DeselectFlash(HwAccess& hw, ControllerRecord& c) {
    SetCtrlBits(hw, c, kCtrlCsHigh, 0);
}

} // namespace nimbrel
