#pragma once
// Erase, program, blank check and read-back of a detected flash part. All of these need the
// controller's SPI grant held and a successful DetectFlashPart. Status-wait time-outs only end
// the wait; the blank check and the verify decide whether an attempt worked. The one exception:
// an erase after which the part is still busy fails its attempt, since a busy part reads 0xFF.

#include "flash/FlashBuffer.h"
#include "flash/FlashPart.h"
#include "flash/FlashProgress.h"
#include "hw/HwAccess.h"

#include <cstdint>

namespace nimbrel {

inline constexpr std::uint32_t kSectorSize = 4096;
inline constexpr std::uint16_t kWriteEnableTimeoutMs = 1000;
inline constexpr std::uint16_t kStatusWriteTimeoutMs = 1000;
inline constexpr int kFlashAttempts = 3;
inline constexpr std::uint8_t kStatusBusy = 0x01;
inline constexpr std::uint8_t kStatusWriteEnableLatch = 0x02;
inline constexpr std::uint8_t kErasedByte = 0xFF;

// Progress: each procedure reports its phases to the sink, if one is set; an attempt that is
// repeated reports its phases again from done 0.

// One stream read with the part's read opcode; false when a transfer failed. Read bytes are
// added to progress.
bool ReadFlash(HwAccess& hw, const FlashDevice& device, std::uint32_t address,
               std::uint8_t* destination, std::uint32_t count, PhaseProgress* progress = nullptr);
// True once the write-enable latch reads set, false after 1000 ms.
bool WaitWriteEnabled(HwAccess& hw, const FlashDevice& device);
// True once busy reads clear, false after limitMs.
bool WaitReady(HwAccess& hw, const FlashDevice& device, std::uint16_t limitMs);
// Writes 0 to the status register (clears block protection).
void ClearStatusRegister(HwAccess& hw, const FlashDevice& device);
// True if flash bytes 0..count-1 all read 0xFF.
bool BlankCheck(HwAccess& hw, const FlashDevice& device, std::uint32_t count,
                const FlashBufferAllocator& allocate = {}, const FlashProgressSink& progress = {});
// Page-wise program from address 0; always true.
bool ProgramFlash(HwAccess& hw, const FlashDevice& device, const std::uint8_t* source,
                  std::uint32_t count, const FlashProgressSink& progress = {});
// Up to three erase-and-check attempts over the whole part. attempts, when given, is set to
// the number of attempts begun.
bool EraseFlashOnly(HwAccess& hw, const FlashDevice& device,
                    const FlashBufferAllocator& allocate = {},
                    const FlashProgressSink& progress = {}, std::uint32_t* attempts = nullptr);
// Up to three erase, blank check, program and verify attempts; true if one passed. attempts
// as for EraseFlashOnly.
bool WriteFlashImage(HwAccess& hw, const FlashDevice& device, const std::uint8_t* image,
                     std::uint32_t count, const FlashBufferAllocator& allocate = {},
                     const FlashProgressSink& progress = {}, std::uint32_t* attempts = nullptr);

} // namespace nimbrel
