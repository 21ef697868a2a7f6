#pragma once
// Flash contents kept in files: loaded when the bench starts, written back when it persists.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::sim {

// Reads a regular file of at most limit bytes. On failure problem says why.
bool ReadFlashFile(const std::filesystem::path& file, std::uint32_t limit,
                   std::vector<std::uint8_t>& out, std::string& problem);

// Replaces the file's contents in one step (written beside it, then renamed over it), so an
// interrupted write never leaves a half-written image behind.
bool WriteFlashFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& data,
                    std::string& problem);

} // namespace nimbrel::sim
