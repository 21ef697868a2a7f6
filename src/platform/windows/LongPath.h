#pragma once
// Paths handed to the file API. Past the classic limit an absolute path goes in the "\\?\"
// form, which the system takes up to 32767 characters long without parsing it further, so the
// text must already be final: backslashes only, no "." or ".." components.

#include <cstddef>
#include <string>
#include <string_view>

namespace nimbrel::windows_platform {

// The length from which a path takes the long form: a folder's name must leave room for an
// 8.3 file name under the 260-character limit, so folders reach the limit 12 characters early.
inline constexpr std::size_t kLongPathFrom = 248;

// "C:\a\..." -> "\\?\C:\a\...", "\\server\share\..." -> "\\?\UNC\server\share\...", with "/"
// turned into "\", empty and "." components dropped and ".." taken back (never past the drive
// or the share), when the path is at least kLongPathFrom long. Shorter paths, relative ones,
// "C:name", "\name" and paths already in a device form ("\\?\", "\\.\") are returned unchanged.
std::wstring LongPathForm(std::wstring_view path);

// UTF-8 (invalid sequences become U+FFFD) to the form the file API is given.
std::wstring FileApiPath(std::string_view utf8);

} // namespace nimbrel::windows_platform
