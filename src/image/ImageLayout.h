#pragma once
// Byte layout shared by firmware image files and controller flash contents: byte n of the
// file is flash address n. Multi-byte fields are little-endian.

#include <array>
#include <cstddef>
#include <cstdint>

namespace nimbrel {

// Header-only, so the flash procedures share these without linking the image library.
namespace layout {

inline constexpr std::uint32_t kRegisterTableOffset = 0x000;
inline constexpr std::uint32_t kRegisterTableLength = 0x100;
inline constexpr std::uint32_t kHeaderBlockAOffset = 0x100;
inline constexpr std::uint32_t kHeaderBlockBOffset = 0x180;
inline constexpr std::uint32_t kHeaderBlockLength = 48;
inline constexpr std::uint32_t kHeaderRegionOffset = 0x100;
inline constexpr std::uint32_t kHeaderRegionLength = 0x100;
inline constexpr std::uint32_t kDirectoryOffset = 0x200;
inline constexpr std::uint32_t kDirectoryLength = 0x100;
inline constexpr std::uint32_t kCustomerConfigOffset = 0x300;
inline constexpr std::uint32_t kCustomerConfigLength = 0x100;
inline constexpr std::uint32_t kRecordTableOffset = 0x1000;
inline constexpr std::uint32_t kRecordTableLength = 0x1000;
inline constexpr std::uint32_t kCodeRegionOffset = 0x2000;

// Directory fields (absolute offsets).
inline constexpr std::uint32_t kDirSignature = 0x200;
inline constexpr std::uint32_t kDirVersionRecordOffset = 0x210;
inline constexpr std::uint32_t kDirCodeRegion = 0x220;
inline constexpr std::uint32_t kDirHeaderRegion = 0x230;
inline constexpr std::uint32_t kDirImageRegionA = 0x240;
inline constexpr std::uint32_t kDirImageRegionB = 0x250;
inline constexpr std::uint32_t kDirFileSize = 0x2F4;
inline constexpr std::uint32_t kDirChecksum = 0x2FF;

// Header block fields (relative to the block).
inline constexpr std::uint32_t kHeaderMagic = 0;
inline constexpr std::uint32_t kHeaderSignature = 4;
inline constexpr std::uint32_t kHeaderChecksum = 47;

// The smallest file whose directory can be read at all.
inline constexpr std::uint32_t kMinimumImageSize = kDirectoryOffset + kDirectoryLength;

// Where the version bytes sit inside an image region.
inline constexpr std::uint32_t kVersionInRegion = 16;
inline constexpr std::uint32_t kVersionLength = 6;

inline constexpr std::array<std::uint8_t, 16> kImageSignature = {
    0x2C, 0x47, 0x67, 0x21, 0xF2, 0x73, 0x90, 0x47, 0x88, 0xF4, 0x26, 0x0C, 0xB1, 0x3E, 0x3E, 0x98};
inline constexpr std::array<std::uint8_t, 4> kHeaderMagicBytes = {'V', 'E', 'S', 'K'};

} // namespace layout

struct RegionEntry {
    std::uint32_t offset = 0; // 0: region absent
    std::uint32_t length = 0;
    std::uint32_t crc = 0;
    bool operator==(const RegionEntry&) const = default;
};

// Caller guarantees p[0..3] is readable.
inline std::uint32_t LoadLe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void StoreLe32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

// Caller guarantees the 16-byte entry is readable.
inline RegionEntry LoadRegionEntry(const std::uint8_t* entry) {
    return {LoadLe32(entry), LoadLe32(entry + 4), LoadLe32(entry + 8)};
}

inline void StoreRegionEntry(std::uint8_t* entry, const RegionEntry& region) {
    StoreLe32(entry, region.offset);
    StoreLe32(entry + 4, region.length);
    StoreLe32(entry + 8, region.crc);
}

// True when [offset, offset + length) lies inside a buffer of size bytes; no 32-bit wrap.
constexpr bool RangeInside(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

} // namespace nimbrel
