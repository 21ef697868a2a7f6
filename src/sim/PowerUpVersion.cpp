/*
 * Finds the six version bytes in a flash image by following an address stored in the image itself.
 * Two words at fixed offsets are read through WorkU32, the larger one is the base, and the version
 * lies 16 bytes after it. Every access goes through WorkByte, which gives the zero padding and the
 * wrap at the flash size.
 */
#include "sim/PowerUpVersion.h"

namespace nimbrel::sim {

namespace {

// The readout works on a 512 KB area: what it read, then zeros.
constexpr std::uint64_t kWorkArea = 0x80000;
constexpr std::uint64_t kRegionA = 0x240;
constexpr std::uint64_t kRegionB = 0x250;
constexpr std::uint64_t kVersionOffset = 16;

std::uint8_t WorkByte(const std::vector<std::uint8_t>& flash, std::uint64_t readLength,
                      std::uint64_t at) {
    // The empty test also guards the modulo below against dividing by zero.
    if (at >= readLength || at >= kWorkArea || flash.empty()) {
        return 0;
    }
    return flash[at % flash.size()];
}

std::uint32_t WorkU32(const std::vector<std::uint8_t>& flash, std::uint64_t readLength,
                      std::uint64_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        // Starts at the highest address, so the word is little-endian: bytes 78 56 34 12 give
        // 0x12345678.
        v = (v << 8) | WorkByte(flash, readLength, at + static_cast<std::uint64_t>(i));
    }
    return v;
}

} // namespace

std::array<std::uint8_t, 6> FindFlashVersion(const std::vector<std::uint8_t>& flash,
                                             std::uint32_t readLength) {
    std::array<std::uint8_t, 6> version{};
    const std::uint32_t a = WorkU32(flash, readLength, kRegionA);
    if (a == 0 || a == 0xFFFFFFFF) {
        return version;
    }
    const std::uint32_t b = WorkU32(flash, readLength, kRegionB);
    const std::uint64_t r = a > b ? a : b;
    // b needs no test of its own: 0 loses to a, and 0xFFFFFFFF fails here. r is 64 bits wide so
    // that this sum can't wrap.
    if (r + kVersionOffset + version.size() > kWorkArea) {
        return version;
    }
    for (std::size_t i = 0; i < version.size(); ++i) {
        version[i] = WorkByte(flash, readLength, r + kVersionOffset + i);
    }
    return version;
}

} // namespace nimbrel::sim
