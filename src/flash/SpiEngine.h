#pragma once
// The controller's SPI master engine: 1-4 byte transfers and the generic flash command frames
// built on them, inside the access cycle of hw/SpiAccess.h. Every register access is preceded by
// EnsurePowerStateD0. Frames ignore transfer time-outs: bus trouble shows up as wrong data,
// which the blank check and the verify catch. The stream read is the exception, since kept
// tables are copied from it unchecked.

#include "flash/FlashProgress.h"
#include "hw/ControllerTable.h"
#include "hw/HwAccess.h"
#include "hw/SpiAccess.h"

#include <array>
#include <cstdint>
#include <span>

namespace nimbrel {

inline constexpr std::uint64_t kSpiIdleTimeoutMs = 1000;
inline constexpr std::uint8_t kOpReadJedecId = 0x9F;
inline constexpr std::uint8_t kOpReadElectronicSignature = 0xAB;

// True once GO reads 0, false after 1 s.
bool WaitSpiIdle(HwAccess& hw, ControllerRecord& c);
// n must be 1..4; anything else is refused before a register is touched.
bool SpiTransmit(HwAccess& hw, ControllerRecord& c, const std::uint8_t* bytes, std::uint32_t n);
// On failure the destination is left as it was.
bool SpiReceive(HwAccess& hw, ControllerRecord& c, std::uint8_t* destination, std::uint32_t n);

bool IssueOpcode(HwAccess& hw, ControllerRecord& c, std::uint8_t opcode);
// Address low 24 bits, most significant byte first.
bool IssueAddressedOpcode(HwAccess& hw, ControllerRecord& c, std::uint8_t opcode,
                          std::uint32_t address);
// 0xFF when nothing could be received.
std::uint8_t ReadStatusRegister(HwAccess& hw, ControllerRecord& c, std::uint8_t opcode);
// One transfer of the opcode and one or two value bytes; other lengths are refused.
bool WriteStatusRegister(HwAccess& hw, ControllerRecord& c, std::uint8_t opcode,
                         std::span<const std::uint8_t> values);
// All ones when nothing could be received.
std::array<std::uint8_t, 3> ReadJedecId(HwAccess& hw, ControllerRecord& c);
std::array<std::uint8_t, 3> ReadElectronicSignature(HwAccess& hw, ControllerRecord& c);
// One chip select for the whole count; count 0 touches nothing. Bytes are added to progress,
// if given, as they are received. False when a transfer failed: the read ends there (on a
// stopped engine every further transfer would wait out its time-out), deselects, and leaves
// the rest of the destination as it was.
bool StreamRead(HwAccess& hw, ControllerRecord& c, std::uint8_t opcode, std::uint32_t address,
                std::uint8_t* destination, std::uint32_t count, PhaseProgress* progress = nullptr);
bool StreamWrite(HwAccess& hw, ControllerRecord& c, std::uint8_t opcode, std::uint32_t address,
                 const std::uint8_t* source, std::uint16_t count);

} // namespace nimbrel
