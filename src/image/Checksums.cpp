/*
 * Computes the image sums over a buffer in memory, one through zlib and one by hand.
 */
#include "image/Checksums.h"

#include <zlib.h>

namespace nimbrel {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t length) {
    const uLong initial = crc32_z(0L, Z_NULL, 0);
    // With no bytes the starting value 0 is the result and data is not read.
    if (length == 0) {
        return static_cast<std::uint32_t>(initial);
    }
    return static_cast<std::uint32_t>(crc32_z(initial, data, length));
}

std::uint8_t Sum8(const std::uint8_t* data, std::size_t length) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Wraps at 256: 0xFF + 0x02 leaves 0x01.
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    return sum;
}

} // namespace nimbrel
