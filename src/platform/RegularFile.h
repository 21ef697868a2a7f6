#pragma once
// Reading a whole input file without ever waiting on it: only regular files are read.

#include <cstdint>
#include <string_view>
#include <vector>

namespace nimbrel {

enum class FileReadResult {
    Read,        // data holds the whole file
    NotReadable, // missing, no access, not a regular file (FIFO, socket, device, directory),
                 // or fewer bytes than its length could be read
    TooLarge,    // longer than the limit; nothing was read
    NoMemory,    // no buffer for its length
};

// Reads the regular file at path (UTF-8) into data. Anything else fails at once, without
// blocking, and no more than its length (at most limit) bytes are ever read.
FileReadResult ReadRegularFile(std::string_view path, std::uint64_t limit,
                               std::vector<std::uint8_t>& data);

} // namespace nimbrel
