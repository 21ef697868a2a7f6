#pragma once
// A full copy of a slot's flash, taken before the slot's first erase, and the identity that
// says which controller and part a copy fits. The flash layer reads the flash and hands the
// bytes over; where and how they are kept is the caller's business (no file I/O here).

#include "flash/FlashBuffer.h"
#include "flash/FlashPart.h"
#include "flash/FlashProgress.h"
#include "hw/BoardIdentity.h"
#include "hw/ControllerTable.h"
#include "hw/HwAccess.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel {

// What became of one slot's backup in the current run.
struct SlotBackupOutcome {
    bool kept = false;
    std::string file;    // the .bin, once kept
    std::string sidecar; // its .json
    std::uint32_t size = 0;
    std::uint32_t crc32 = 0;
    std::string problem;    // why it was not kept; empty when it was, or none was attempted
    std::string incomplete; // why the copy kept is of a flash cut short; empty: a whole one
};

class FlashBackup {
  public:
    virtual ~FlashBackup() = default;
    // False once this slot's copy is kept: one copy per slot and run.
    virtual bool Wanted(std::size_t slot) const = 0;
    // The whole part as read. True once the copy is kept durably; false fails the slot
    // before anything is erased.
    virtual bool Keep(std::size_t slot, const ControllerRecord& controller,
                      std::span<const std::uint8_t> contents) = 0;
    // The flash could not be read whole; the slot fails before anything is erased.
    virtual void ReadFailed(std::size_t slot, const ControllerRecord& controller,
                            std::string_view reason) = 0;
    // Once the slot's work has ended, on the thread that owns the run.
    virtual const SlotBackupOutcome& Outcome(std::size_t slot) const = 0;
};

// The identity of an opened controller with its detected part, as a backup names it.
BoardIdentity IdentityOf(const ControllerRecord& controller);

// With the grant held and the part detected: when backup wants this slot's copy, reads the
// whole part (progress: one BackingUp phase) and hands it to backup. True when no copy was
// wanted or it was kept; false (nothing erased yet) when it could not be read or kept.
bool BackUpFlash(HwAccess& hw, const FlashDevice& device, std::size_t slot, FlashBackup* backup,
                 const FlashBufferAllocator& allocate = {}, const FlashProgressSink& progress = {});

} // namespace nimbrel
