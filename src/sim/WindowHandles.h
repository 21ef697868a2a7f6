#pragma once
// Handles for mapped register windows. A handle is not a pointer: it encodes a mapping slot,
// so handle + offset decodes back to the controller and register with a shift and a lookup,
// and an address from a closed or never-made mapping is recognised as such. Workers on
// different controllers open, close and decode at once: the table never moves.

#include "hw/VeskIo.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace nimbrel::sim {

class WindowHandles {
  public:
    WindowHandles();

    // A new window of the controller, or 0 when every slot is taken.
    MappedAddress Open(std::uint32_t controller);
    // False when the handle is not the start of an open window.
    bool Close(MappedAddress handle);
    std::size_t OpenCount() const { return open_.load(std::memory_order_relaxed); }

    // The controller the address falls in and the offset inside its window; -1 when the
    // address is in no open window.
    std::int32_t Decode(MappedAddress address, std::uint32_t& offset) const {
        if (address < kBase) {
            return -1;
        }
        const MappedAddress relative = address - kBase;
        const MappedAddress slot = relative >> kSlotShift;
        offset = static_cast<std::uint32_t>(relative & (kSlotSpan - 1));
        if (slot >= kSlots || offset >= kWindowLength) {
            return -1;
        }
        return owner_[slot].load(std::memory_order_relaxed) - 1;
    }

  private:
    // Handles live in 0x80000000..0xFFFFFFFF, so they fit the library's 32-bit addresses.
    static constexpr MappedAddress kBase = 0x80000000u;
    static constexpr unsigned kSlotShift = 13;
    static constexpr MappedAddress kSlotSpan = MappedAddress{1} << kSlotShift;
    static constexpr std::uint32_t kSlots = 1u << 18;

    // Controller + 1 by slot, 0 when free; slot 0 unused.
    std::unique_ptr<std::atomic<std::int32_t>[]> owner_;
    std::mutex change_; // opens and closes
    std::uint32_t next_ = 1;
    std::atomic<std::size_t> open_{0};
};

} // namespace nimbrel::sim
