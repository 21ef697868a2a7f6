/*
 * Allocates uninitialised heap buffers, reporting a shortage as nullptr instead of an exception.
 */
#include "flash/FlashBuffer.h"

#include <new>

namespace nimbrel {

std::unique_ptr<std::uint8_t[]> AllocateFlashBuffer(std::uint32_t size) {
    return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

} // namespace nimbrel
