#include "flash/SpiEngine.h"

#include "hw/ControllerAccess.h"
#include "hw/WindowRegisters.h"

#include <algorithm>
#include <cstring>

namespace nimbrel {

namespace {

bool SendHeader(HwAccess& hw, ControllerRecord& c, std::uint8_t opcode, std::uint32_t address) {
    // The address goes out as 24 bits, high byte first: opcode 0x03 at 0x012345 sends 03 01 23 45.
    // Higher address bits are dropped.
    const std::uint8_t frame[4] = {opcode, static_cast<std::uint8_t>(address >> 16),
                                   static_cast<std::uint8_t>(address >> 8),
                                   static_cast<std::uint8_t>(address)};
    return SpiTransmit(hw, c, frame, 4);
}

bool ValidLength(std::uint32_t n) {
    return n >= 1 && n <= 4;
}

} // namespace

bool WaitSpiIdle(HwAccess& hw, ControllerRecord& c) {
    const std::uint64_t start = hw.clock.NowMs();
    do {
        if ((ReadRegister8(hw.io, c, kSpiCtrl) & kCtrlGo) == 0) {
            return true;
        }
    } while ((hw.clock.NowMs() - start) / 1000 < kSpiIdleTimeoutMs / 1000);
    return false;
}

bool SpiTransmit(HwAccess& hw, ControllerRecord& c, const std::uint8_t* bytes, std::uint32_t n) {
    if (!ValidLength(n) || !WaitSpiIdle(hw, c)) {
        return false;
    }
    // Unused bytes are sent to the data register as zero when n is below 4.
    std::uint8_t word[4] = {0, 0, 0, 0};
    std::memcpy(word, bytes, n);
    WriteRegister32(hw.io, c, kSpiData, word);
    // The data must be in place before the go bit starts the transfer. The whole register is
    // replaced rather than merged, because leftover length bits would corrupt the count: an old 4
    // combined with a new 1 gives 5.
    WriteRegister8(hw.io, c, kSpiCtrl, static_cast<std::uint8_t>(kCtrlGo | kCtrlWrite | n));
    return WaitSpiIdle(hw, c);
}

bool SpiReceive(HwAccess& hw, ControllerRecord& c, std::uint8_t* destination, std::uint32_t n) {
    if (!ValidLength(n) || !WaitSpiIdle(hw, c)) {
        return false;
    }
    WriteRegister8(hw.io, c, kSpiCtrl, static_cast<std::uint8_t>(kCtrlGo | n));
    // On a time-out, destination is left as it was.
    if (!WaitSpiIdle(hw, c)) {
        return false;
    }
    std::uint8_t word[4];
    ReadRegister32(hw.io, c, kSpiData, word);
    std::memcpy(destination, word, n);
    return true;
}

bool IssueOpcode(HwAccess& hw, ControllerRecord& c, std::uint8_t opcode) {
    SelectFlash(hw, c);
    // The result is not passed on; the blank check and verify in the flash operations decide
    // whether a command worked.
    SpiTransmit(hw, c, &opcode, 1);
    DeselectFlash(hw, c);
    return true;
}

bool IssueAddressedOpcode(HwAccess& hw, ControllerRecord& c, std::uint8_t opcode,
                          std::uint32_t address) {
    SelectFlash(hw, c);
    SendHeader(hw, c, opcode, address);
    DeselectFlash(hw, c);
    return true;
}

std::uint8_t ReadStatusRegister(HwAccess& hw, ControllerRecord& c, std::uint8_t opcode) {
    // If the receive fails, 0xFF is returned. Its busy bit is set, so a wait for ready does not
    // take a failed read for a finished part.
    std::uint8_t status = 0xFF;
    SelectFlash(hw, c);
    SpiTransmit(hw, c, &opcode, 1);
    SpiReceive(hw, c, &status, 1);
    DeselectFlash(hw, c);
    return status;
}

bool WriteStatusRegister(HwAccess& hw, ControllerRecord& c, std::uint8_t opcode,
                         std::span<const std::uint8_t> values) {
    // Refused before the chip is selected. One or two values make a frame of 2 or 3 bytes, within
    // the four-byte limit.
    if (values.empty() || values.size() > 2) {
        return false;
    }
    std::uint8_t frame[3] = {opcode, 0, 0};
    std::copy(values.begin(), values.end(), frame + 1);
    SelectFlash(hw, c);
    SpiTransmit(hw, c, frame, static_cast<std::uint32_t>(1 + values.size()));
    DeselectFlash(hw, c);
    return true;
}

std::array<std::uint8_t, 3> ReadJedecId(HwAccess& hw, ControllerRecord& c) {
    // Stays FF FF FF if the receive fails, an ID that no table row has.
    std::array<std::uint8_t, 3> id{0xFF, 0xFF, 0xFF};
    const std::uint8_t op = kOpReadJedecId;
    SelectFlash(hw, c);
    SpiTransmit(hw, c, &op, 1);
    SpiReceive(hw, c, id.data(), 3);
    DeselectFlash(hw, c);
    return id;
}

std::array<std::uint8_t, 3> ReadElectronicSignature(HwAccess& hw, ControllerRecord& c) {
    std::array<std::uint8_t, 3> id{0xFF, 0xFF, 0xFF};
    SelectFlash(hw, c);
    // The three address bytes are sent as zero before the reply is read.
    SendHeader(hw, c, kOpReadElectronicSignature, 0);
    SpiReceive(hw, c, id.data(), 3);
    DeselectFlash(hw, c);
    return id;
}

bool StreamRead(HwAccess& hw, ControllerRecord& c, std::uint8_t opcode, std::uint32_t address,
                std::uint8_t* destination, std::uint32_t count, PhaseProgress* progress) {
    if (count == 0) {
        return true;
    }
    // One header serves the whole read: the chip stays selected and the part advances its own
    // address. Ten bytes arrive as 4, 4 and 2. The first failure ends the loop, and progress
    // counts the chunks that arrived.
    SelectFlash(hw, c);
    bool ok = SendHeader(hw, c, opcode, address);
    while (ok && count > 0) {
        const std::uint32_t n = std::min<std::uint32_t>(count, 4);
        ok = SpiReceive(hw, c, destination, n);
        destination += n;
        count -= n;
        if (ok && progress != nullptr) {
            AdvancePhase(*progress, n);
        }
    }
    // Also reached after a failure, so the chip is not left selected.
    DeselectFlash(hw, c);
    return ok;
}

bool StreamWrite(HwAccess& hw, ControllerRecord& c, std::uint8_t opcode, std::uint32_t address,
                 const std::uint8_t* source, std::uint16_t count) {
    if (count == 0) {
        return true;
    }
    // Sends the command and data alone; enabling writes beforehand and waiting for the part
    // afterwards are up to the caller. A 256-byte page takes 64 data transfers.
    SelectFlash(hw, c);
    SendHeader(hw, c, opcode, address);
    std::uint32_t remaining = count;
    while (remaining > 0) {
        const std::uint32_t n = std::min<std::uint32_t>(remaining, 4);
        SpiTransmit(hw, c, source, n);
        source += n;
        remaining -= n;
    }
    DeselectFlash(hw, c);
    return true;
}

} // namespace nimbrel
