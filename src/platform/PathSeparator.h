#pragma once
// The separator the program puts between a folder and a file name it joins: what the system's
// own programs and dialogs write (a file dialog given "C:\T/*.*" may not take it as a folder).

#include <string_view>

namespace nimbrel {

#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Whether a joined path needs no separator after this text: it already ends with one.
inline bool EndsWithPathSeparator(std::string_view text) {
    return !text.empty() && (text.back() == kPathSeparator || text.back() == '/');
}

} // namespace nimbrel
