#pragma once
// Paths are UTF-8 text inside the program. Every path made from text, and every path shown as
// text, goes through these two, so a name with non-ASCII characters reaches the system as it
// is (on Windows a path made from a plain std::string would be read in the ANSI code page).

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbrel {

inline std::filesystem::path PathFromUtf8(std::string_view text) {
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {reinterpret_cast<const char*>(text.data()), text.size()};
}

} // namespace nimbrel
