#include "sim/WindowHandles.h"

namespace nimbrel::sim {

WindowHandles::WindowHandles() : owner_(new std::atomic<std::int32_t>[kSlots]()) {}

MappedAddress WindowHandles::Open(std::uint32_t controller) {
    const std::lock_guard lock(change_);
    // Slots are handed out round the ring, so a stale handle stays invalid for a long time.
    for (std::uint32_t tries = 0; tries < kSlots; ++tries) {
        const std::uint32_t slot = next_;
        next_ = next_ + 1 == kSlots ? 1 : next_ + 1;
        if (owner_[slot].load(std::memory_order_relaxed) == 0) {
            owner_[slot].store(static_cast<std::int32_t>(controller) + 1,
                               std::memory_order_relaxed);
            open_.fetch_add(1, std::memory_order_relaxed);
            return kBase + (MappedAddress{slot} << kSlotShift);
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
    owner_[(handle - kBase) >> kSlotShift].store(0, std::memory_order_relaxed);
    open_.fetch_sub(1, std::memory_order_relaxed);
    return true;
}

} // namespace nimbrel::sim
