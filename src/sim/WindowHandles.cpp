/*
 * Hands out and takes back window handles, serialising both on change_, while Decode reads the
 * atomic owner_ entries without the lock.
 */
#include "sim/WindowHandles.h"

namespace nimbrel::sim {

MappedAddress WindowHandles::Open(std::uint32_t controller) {
    const std::lock_guard lock(change_);
    // Slots are handed out round the ring, so a stale handle stays invalid for a long time.
    for (std::uint32_t tries = 0; tries < kSlots; ++tries) {
        const std::uint32_t slot = next_;
        next_ = next_ + 1 == kSlots ? 1 : next_ + 1;
        if (owner_[slot].load(std::memory_order_relaxed) == 0) {
            const std::uint32_t use = uses_[slot];
            uses_[slot] = static_cast<std::uint8_t>((use + 1) % kUses);
            // Controller 2 on slot 5, use 3, stores 3 * 64 + 3 = 195 and gets handle 0x8600A000,
            // whose index 0x3005 decodes to slot 5, use 3.
            owner_[slot].store((controller + 1) * kUses + use, std::memory_order_relaxed);
            open_.fetch_add(1, std::memory_order_relaxed);
            return kBase + (MappedAddress{use * kSlots + slot} << kSlotShift);
        }
    }
    return 0;
}

bool WindowHandles::Close(MappedAddress handle) {
    const std::lock_guard lock(change_);
    std::uint32_t offset = 0;
    if (Decode(handle, offset) < 0 || offset != 0) {
        return false;
    }
    // Open has already advanced uses_, so the slot's next handle differs from this one.
    owner_[((handle - kBase) >> kSlotShift) % kSlots].store(0, std::memory_order_relaxed);
    open_.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

} // namespace nimbrel::sim
