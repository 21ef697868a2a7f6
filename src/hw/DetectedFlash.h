#pragma once
// What a controller's flash part is, as its record keeps it: plain values, with no opcodes
// and no pointer to any controller.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nimbrel {

struct FlashPart {
    std::array<std::uint8_t, 3> jedecId;
    std::uint8_t commandSet;
    std::uint16_t sizeKB;
    std::uint8_t statusWriteLength;
    std::uint8_t needsEwsr;
    std::uint16_t pageSize;
    std::array<char, 14> name; // NUL-padded
    std::uint16_t busyTimeoutMs;
    std::uint16_t chipEraseTimeoutMs;

    // Bytes of the part (512 KB for the row of a part not in the table).
    constexpr std::uint32_t Bytes() const { return std::uint32_t{sizeKB} * 1024; }

    std::string_view Name() const {
        std::size_t n = 0;
        while (n < name.size() && name[n] != '\0') {
            ++n;
        }
        return {name.data(), n};
    }
};

// What the last detection found on a controller's flash; its record keeps this.
struct DetectedFlash {
    FlashPart part{};
    bool known = false; // a listed row: chip erase; otherwise sector erase

    // Whether an image of `imageBytes` may be written here. A part not listed has no size we
    // trust, so it is never refused for its size.
    constexpr bool Holds(std::uint32_t imageBytes) const {
        return !known || imageBytes <= part.Bytes();
    }
};

} // namespace nimbrel
