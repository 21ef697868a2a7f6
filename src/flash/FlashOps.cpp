#include "flash/FlashOps.h"

#include "flash/SpiEngine.h"
#include "hw/ControllerTable.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace nimbrel {

namespace {

// Polls until the bit has the wanted level. The time is checked only after a fresh read that is
// still not done, so a part that finished during a slow poll counts as ready. With a limit of 10,
// an elapsed 10 ms goes on and 11 ms fails.
bool WaitStatus(HwAccess& hw, const FlashDevice& device, std::uint8_t bit, bool wantSet,
                std::uint16_t limitMs) {
    ControllerRecord& c = *device.controller;
    const std::uint8_t op = CommandSetOf(device.part).readStatus;
    auto done = [&](std::uint8_t s) { return ((s & bit) != 0) == wantSet; };
    std::uint8_t s = ReadStatusRegister(hw, c, op);
    const std::uint64_t start = hw.clock.NowMs();
    while (!done(s)) {
        s = ReadStatusRegister(hw, c, op);
        if (!done(s) && hw.clock.NowMs() - start > limitMs) {
            return false;
        }
    }
    return true;
}

// Flash parts drop the write enable latch after each program or erase, so this precedes every such
// command.
void WriteEnable(HwAccess& hw, const FlashDevice& device) {
    IssueOpcode(hw, *device.controller, CommandSetOf(device.part).writeEnable);
    WaitWriteEnabled(hw, device);
}

// False when the part was still busy at the end of a wait: a busy part answers reads with
// 0xFF, so a blank check right after would pass on a flash that was never erased.
bool EraseSectors(HwAccess& hw, const FlashDevice& device, std::uint32_t sectors,
                  const FlashProgressSink& progress) {
    if (device.known) {
        PhaseProgress p = BeginPhase(progress, FlashPhase::Erase, device.part.Bytes());
        WriteEnable(hw, device);
        IssueOpcode(hw, *device.controller, CommandSetOf(device.part).chipErase);
        const bool ready = WaitReady(hw, device, device.part.chipEraseTimeoutMs);
        AdvancePhase(p, p.report.total);
        return ready;
    }
    const auto bytes = std::min<std::uint64_t>(std::uint64_t{sectors} * kSectorSize, UINT32_MAX);
    PhaseProgress p = BeginPhase(progress, FlashPhase::Erase, static_cast<std::uint32_t>(bytes));
    bool ready = true;
    for (std::uint32_t k = 0; k < sectors; ++k) {
        WriteEnable(hw, device);
        IssueAddressedOpcode(hw, *device.controller, CommandSetOf(device.part).sectorErase,
                             k * kSectorSize);
        ready = WaitReady(hw, device, device.part.busyTimeoutMs) && ready;
        AdvancePhase(p, kSectorSize);
    }
    return ready;
}

// Sectors erased ahead of an image write on an unlisted part: 256 bytes clear 64 KB.
std::uint32_t ImageSectors(std::uint32_t count) {
    if (count == 256) {
        return 16;
    }
    // Rounds up to whole sectors: 1 byte takes one, kSectorSize bytes take one, and one byte more
    // takes two. The 64 bit sum keeps counts near the 32 bit limit from wrapping.
    return static_cast<std::uint32_t>((std::uint64_t{count} + kSectorSize - 1) / kSectorSize);
}

bool Verify(HwAccess& hw, const FlashDevice& device, const std::uint8_t* image, std::uint32_t count,
            std::uint8_t* buffer, const FlashProgressSink& progress) {
    PhaseProgress p = BeginPhase(progress, FlashPhase::Verify, count);
    if (buffer != nullptr) {
        // Bytes a failed transfer leaves untouched must not compare equal.
        for (std::uint32_t i = 0; i < count; ++i) {
            buffer[i] = static_cast<std::uint8_t>(~image[i]);
        }
        // The result can be ignored, since bytes that were not read still hold the complement of
        // the image and fail the comparison.
        ReadFlash(hw, device, 0, buffer, count, Listening(p));
        return std::memcmp(buffer, image, count) == 0;
    }
    // Without a buffer each byte is read by itself, again starting from its complement, and the
    // first mismatch ends the check.
    for (std::uint32_t i = 0; i < count; ++i) {
        auto b = static_cast<std::uint8_t>(~image[i]);
        ReadFlash(hw, device, i, &b, 1, Listening(p));
        if (b != image[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

bool ReadFlash(HwAccess& hw, const FlashDevice& device, std::uint32_t address,
               std::uint8_t* destination, std::uint32_t count, PhaseProgress* progress) {
    // True without a controller means only that nothing was attempted; destination keeps its old
    // contents.
    if (device.controller == nullptr) {
        return true;
    }
    return StreamRead(hw, *device.controller, CommandSetOf(device.part).read, address, destination,
                      count, progress);
}

bool WaitWriteEnabled(HwAccess& hw, const FlashDevice& device) {
    return device.controller != nullptr &&
           WaitStatus(hw, device, kStatusWriteEnableLatch, true, kWriteEnableTimeoutMs);
}

bool WaitReady(HwAccess& hw, const FlashDevice& device, std::uint16_t limitMs) {
    return device.controller != nullptr && WaitStatus(hw, device, kStatusBusy, false, limitMs);
}

void ClearStatusRegister(HwAccess& hw, const FlashDevice& device) {
    if (device.controller == nullptr) {
        return;
    }
    const FlashCommandSet& set = CommandSetOf(device.part);
    // Some parts need their own opcode before a status write; the others take the ordinary write
    // enable.
    if (device.part.needsEwsr != 0) {
        IssueOpcode(hw, *device.controller, set.enableWriteStatus);
    } else {
        WriteEnable(hw, device);
    }
    // Zeros clear the block protection bits, which would otherwise make the part ignore erase and
    // program commands.
    const std::uint8_t zeros[2] = {0, 0};
    // A statusWriteLength of 2 sends both bytes; any other value sends one.
    const std::size_t n = device.part.statusWriteLength == 2 ? 2 : 1;
    WriteStatusRegister(hw, *device.controller, set.writeStatus, {zeros, n});
    WaitReady(hw, device, kStatusWriteTimeoutMs);
}

bool BlankCheck(HwAccess& hw, const FlashDevice& device, std::uint32_t count,
                const FlashBufferAllocator& allocate, const FlashProgressSink& progress) {
    // An empty range counts as blank, even without a controller, and starts no progress phase.
    if (count == 0) {
        return true;
    }
    if (device.controller == nullptr) {
        return false;
    }
    PhaseProgress p = BeginPhase(progress, FlashPhase::BlankCheck, count);
    if (auto buffer = AllocateWith(allocate, count)) {
        // Zero first so that bytes a failed transfer never filled do not pass as erased.
        std::memset(buffer.get(), 0, count);
        ReadFlash(hw, device, 0, buffer.get(), count, Listening(p));
        return std::all_of(buffer.get(), buffer.get() + count,
                           [](std::uint8_t b) { return b == kErasedByte; });
    }
    // The slower path without a buffer stops at the first byte that is not erased.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t b = 0;
        ReadFlash(hw, device, i, &b, 1, Listening(p));
        if (b != kErasedByte) {
            return false;
        }
    }
    return true;
}

bool ProgramFlash(HwAccess& hw, const FlashDevice& device, const std::uint8_t* source,
                  std::uint32_t count, const FlashProgressSink& progress) {
    if (device.controller == nullptr) {
        return true;
    }
    PhaseProgress p = BeginPhase(progress, FlashPhase::Program, count);
    // A page size of 0 would make n 0 and the loop endless, so it is raised to 1.
    const std::uint32_t page = std::max<std::uint32_t>(device.part.pageSize, 1);
    const std::uint8_t op = CommandSetOf(device.part).pageProgram;
    std::uint32_t address = 0;
    while (count > 0) {
        // With 256 byte pages, 600 bytes go out as 256, 256 and 88 at addresses 0, 256 and 512.
        // Starting at 0 keeps each piece inside one page, which matters because a page program
        // wraps at the page end.
        const std::uint32_t n = std::min(page, count);
        WriteEnable(hw, device);
        StreamWrite(hw, *device.controller, op, address, source, static_cast<std::uint16_t>(n));
        WaitReady(hw, device, device.part.busyTimeoutMs);
        AdvancePhase(p, n);
        source += n;
        address += n;
        count -= n;
    }
    return true;
}

bool EraseFlashOnly(HwAccess& hw, const FlashDevice& device, const FlashBufferAllocator& allocate,
                    const FlashProgressSink& progress, std::uint32_t* attempts) {
    std::uint32_t begun = 0;
    std::uint32_t& count = attempts != nullptr ? *attempts : begun;
    count = 0;
    if (device.controller == nullptr) {
        return false;
    }
    ClearStatusRegister(hw, device);
    bool blank = false;
    for (int attempt = 0; attempt < kFlashAttempts && !blank; ++attempt) {
        ++count;
        blank = EraseSectors(hw, device, device.part.sizeKB / 4, progress) &&
                BlankCheck(hw, device, device.part.Bytes(), allocate, progress);
    }
    return blank;
}

bool WriteFlashImage(HwAccess& hw, const FlashDevice& device, const std::uint8_t* image,
                     std::uint32_t count, const FlashBufferAllocator& allocate,
                     const FlashProgressSink& progress, std::uint32_t* attempts) {
    std::uint32_t begun = 0;
    std::uint32_t& tries = attempts != nullptr ? *attempts : begun;
    tries = 0;
    if (device.controller == nullptr || (image == nullptr && count != 0)) {
        return false;
    }
    ClearStatusRegister(hw, device);
    std::unique_ptr<std::uint8_t[]> verifyBuffer;
    if (count != 0) {
        verifyBuffer = AllocateWith(allocate, count);
    }
    bool written = false;
    for (int attempt = 0; attempt < kFlashAttempts && !written; ++attempt) {
        ++tries;
        if (!EraseSectors(hw, device, ImageSectors(count), progress) ||
            !BlankCheck(hw, device, count, allocate, progress)) {
            continue;
        }
        ProgramFlash(hw, device, image, count, progress);
        written = Verify(hw, device, image, count, verifyBuffer.get(), progress);
    }
    return written;
}

} // namespace nimbrel
