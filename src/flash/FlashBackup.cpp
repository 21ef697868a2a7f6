#include "flash/FlashBackup.h"

#include "flash/FlashOps.h"

#include <cstring>

namespace nimbrel {

BoardIdentity IdentityOf(const ControllerRecord& c) {
    return BoardIdentity{.vendorId = c.vendorId,
                         .deviceId = c.deviceId,
                         .subsystemVendorId = c.subsystemVendorId,
                         .subsystemId = c.subsystemId,
                         .jedecId = c.flash.part.jedecId,
                         .flashSize = c.flash.part.Bytes()};
}

bool BackUpFlash(HwAccess& hw, const FlashDevice& device, std::size_t slot, FlashBackup* backup,
                 const FlashBufferAllocator& allocate, const FlashProgressSink& progress) {
    const ControllerRecord& c = *device.controller;
    if (backup == nullptr || !backup->Wanted(slot)) {
        return true;
    }
    const std::uint32_t size = device.part.Bytes();
    const auto buffer = AllocateWith(allocate, size);
    if (!buffer) {
        backup->ReadFailed(slot, c, "no memory for a copy of the flash");
        return false;
    }
    // Bytes a failed transfer leaves untouched must not be kept as the device's.
    std::memset(buffer.get(), 0, size);
    PhaseProgress p = BeginPhase(progress, FlashPhase::BackingUp, size);
    if (!ReadFlash(hw, device, 0, buffer.get(), size, Listening(p))) {
        backup->ReadFailed(slot, c, "the flash could not be read");
        return false;
    }
    return backup->Keep(slot, c, {buffer.get(), size});
}

} // namespace nimbrel
