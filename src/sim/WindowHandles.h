#pragma once
// Handles for mapped register windows. A handle is not a pointer: it encodes a mapping slot,
// so handle + offset decodes back to the controller and register with a shift and a lookup,
// and an address from a closed or never-made mapping is recognised as such. Workers on
// different controllers open, close and decode at once: the table never moves.

#include "platform/VeskIo.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace nimbrel::sim {

class WindowHandles {
  public:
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
        const MappedAddress index = relative >> kSlotShift;
        offset = static_cast<std::uint32_t>(relative & (kSlotSpan - 1));
        if (index >= kHandles || offset >= kWindowLength) {
            return -1;
        }
        const std::uint32_t held =
            owner_[index % kSlots].load(std::memory_order_relaxed); // (controller + 1, use)
        if (held == 0 || held % kUses != index / kSlots) {
            return -1;
        }
        return static_cast<std::int32_t>(held / kUses) - 1;
    }

  private:
    // Handles live in 0x80000000..0xFFFFFFFF, so they fit the library's 32-bit addresses. A
    // handle names a slot and how often the slot had been used, so a stale handle stays invalid
    // until its slot has been used kUses times more.
    static constexpr MappedAddress kBase = 0x80000000u;
    static constexpr unsigned kSlotShift = 13;
    static constexpr MappedAddress kSlotSpan = MappedAddress{1} << kSlotShift;
    static constexpr std::uint32_t kHandles = 1u << 18;
    static constexpr std::uint32_t kSlots = 1u << 12;
    static constexpr std::uint32_t kUses = kHandles / kSlots;

    // By slot: (controller + 1) * kUses + the use its handle names; 0 when free. Slot 0 unused.
    std::array<std::atomic<std::uint32_t>, kSlots> owner_{};
    std::array<std::uint8_t, kSlots> uses_{}; // the next use of each slot; under change_
    std::mutex change_;                       // opens and closes
    std::uint32_t next_ = 1;
    std::atomic<std::size_t> open_{0};
};

} // namespace nimbrel::sim
