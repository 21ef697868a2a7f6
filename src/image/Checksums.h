#pragma once
// The two integrity sums of the image format.

#include <cstddef>
#include <cstdint>

namespace nimbrel {

// CRC-32 of IEEE 802.3 (zlib's crc32): "123456789" gives 0xCBF43926.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t length);

// Low 8 bits of the byte sum.
std::uint8_t Sum8(const std::uint8_t* data, std::size_t length);

} // namespace nimbrel
