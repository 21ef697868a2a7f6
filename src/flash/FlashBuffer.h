#pragma once
// Scratch buffers for whole-range reads. Injectable so a shortage can be simulated; a
// shortage is never an error, the reads then go byte by byte.

#include <cstdint>
#include <functional>
#include <memory>

namespace nimbrel {

// Returns nullptr when no buffer of that many bytes can be had.
using FlashBufferAllocator = std::function<std::unique_ptr<std::uint8_t[]>(std::uint32_t size)>;

// Plain heap allocation that reports shortage as nullptr.
std::unique_ptr<std::uint8_t[]> AllocateFlashBuffer(std::uint32_t size);

// An empty allocator means AllocateFlashBuffer.
inline std::unique_ptr<std::uint8_t[]> AllocateWith(const FlashBufferAllocator& allocate,
                                                    std::uint32_t size) {
    return allocate ? allocate(size) : AllocateFlashBuffer(size);
}

} // namespace nimbrel
