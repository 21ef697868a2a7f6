#pragma once
// The part of reading a regular file that is the same on every system: once its length is
// known, check it against the limit, make room for it and read exactly that much.

#include "platform/RegularFile.h"

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

namespace nimbrel {

// readExactly(bytes, count) reads count bytes into bytes, false when it cannot.
template <class ReadExactly>
FileReadResult ReadFileOfLength(std::uint64_t length, std::uint64_t limit,
                                std::vector<std::uint8_t>& data, ReadExactly readExactly) {
    if (length > limit) {
        return FileReadResult::TooLarge;
    }
    if (length > std::numeric_limits<std::size_t>::max()) {
        return FileReadResult::NoMemory; // more than a 32-bit program can hold
    }
    try {
        data.assign(static_cast<std::size_t>(length), 0);
    } catch (const std::bad_alloc&) {
        return FileReadResult::NoMemory;
    } catch (const std::length_error&) {
        return FileReadResult::NoMemory;
    }
    if (!readExactly(data.data(), data.size())) {
        data.clear();
        return FileReadResult::NotReadable;
    }
    return FileReadResult::Read;
}

} // namespace nimbrel
