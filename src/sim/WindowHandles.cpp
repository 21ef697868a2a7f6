#include "sim/WindowHandles.h"

namespace nimbrel::sim {

MappedAddress WindowHandles::Open(std::uint32_t controller) {
    // Slots are handed out round the ring, so a stale handle stays invalid for a long time.
    for (std::uint32_t tries = 0; tries < kSlots; ++tries) {
        const std::uint32_t slot = next_;
        next_ = next_ + 1 == kSlots ? 1 : next_ + 1;
        if (slot >= owner_.size()) {
            owner_.resize(slot + 1, -1);
        }
        if (owner_[slot] < 0) {
            owner_[slot] = static_cast<std::int32_t>(controller);
            ++open_;
            return kBase + (MappedAddress{slot} << kSlotShift);
        }
    }
    return 0;
}

bool WindowHandles::Close(MappedAddress handle) {
    std::uint32_t offset = 0;
    if (Decode(handle, offset) < 0 || offset != 0) {
        return false;
    }
    owner_[(handle - kBase) >> kSlotShift] = -1;
    --open_;
    return true;
}

} // namespace nimbrel::sim
