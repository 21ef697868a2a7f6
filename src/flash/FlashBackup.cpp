/*
 * Copies a whole flash part into memory for the caller's FlashBackup, and describes which
 * controller and part such a copy belongs to. The identity and the copy size both come from the
 * detected part, so detection must have run first.
 */
#include "flash/FlashBackup.h"

#include "flash/FlashOps.h"
#include "hw/Hex.h"

#include <cstdio>
#include <cstring>

namespace nimbrel {

namespace {

// Packs the first byte highest: 0x01, 0x02, 0x03 become 0x010203.
unsigned Jedec(const std::array<std::uint8_t, 3>& id) {
    return static_cast<unsigned>(id[0]) << 16 | static_cast<unsigned>(id[1]) << 8 | id[2];
}

// Appends one mismatch to out and adds nothing when the texts agree. The comma goes in only when
// out already holds an earlier mismatch.
void Differs(std::string& out, std::string_view what, const std::string& found,
             const std::string& expected) {
    if (found == expected) {
        return;
    }
    if (!out.empty()) {
        out += ", ";
    }
    out.append(what).append(" ").append(found).append(", the backup's ").append(expected);
}

} // namespace

FlashIdentity IdentityOf(const ControllerRecord& c) {
    return FlashIdentity{.vendorId = c.vendorId,
                         .deviceId = c.deviceId,
                         .subsystemVendorId = c.subsystemVendorId,
                         .subsystemId = c.subsystemId,
                         .jedecId = c.flash.part.jedecId,
                         .size = FlashBytes(c.flash)};
}

// Covers the same six fields that FlashIdentity's comparison does. A field added there needs a
// line here too, or two unequal identities could give an empty text.
std::string IdentityDifference(const FlashIdentity& found, const FlashIdentity& expected) {
    std::string out;
    Differs(out, "vendor ID", Hex(found.vendorId, 4), Hex(expected.vendorId, 4));
    Differs(out, "device ID", Hex(found.deviceId, 4), Hex(expected.deviceId, 4));
    Differs(out, "subsystem vendor ID", Hex(found.subsystemVendorId, 4),
            Hex(expected.subsystemVendorId, 4));
    Differs(out, "subsystem ID", Hex(found.subsystemId, 4), Hex(expected.subsystemId, 4));
    Differs(out, "flash JEDEC ID", Hex(Jedec(found.jedecId), 6), Hex(Jedec(expected.jedecId), 6));
    Differs(out, "flash size", std::to_string(found.size), std::to_string(expected.size));
    return out;
}

bool BackUpFlash(HwAccess& hw, const ControllerRecord& c, std::size_t slot, FlashBackup* backup,
                 const FlashBufferAllocator& allocate, const FlashProgressSink& progress) {
    if (backup == nullptr || !backup->Wanted(slot)) {
        return true;
    }
    const std::uint32_t size = FlashBytes(c.flash);
    // A shortage fails the slot here instead of falling back to single bytes, because Keep takes
    // the contents as one span.
    const auto buffer = AllocateWith(allocate, size);
    if (!buffer) {
        backup->ReadFailed(slot, c, "no memory for a copy of the flash");
        return false;
    }
    // Bytes a failed transfer leaves untouched must not be kept as the device's.
    std::memset(buffer.get(), 0, size);
    PhaseProgress p = BeginPhase(progress, FlashPhase::BackingUp, size);
    if (!ReadFlash(hw, c.flash, 0, buffer.get(), size, Listening(p))) {
        backup->ReadFailed(slot, c, "the flash could not be read");
        return false;
    }
    // The span points into buffer, which is freed on return, so Keep must be done with the bytes
    // by then.
    return backup->Keep(slot, c, {buffer.get(), size});
}

} // namespace nimbrel
