#pragma once
// Text is UTF-8 inside the program and UTF-16 at the Windows API.

#include <string>
#include <string_view>

namespace nimbrel::windows_platform {

// Text in a given code page to and from UTF-16; empty when it cannot be converted.
std::wstring CodePageToWide(unsigned codePage, std::string_view text);
std::string WideToCodePage(unsigned codePage, std::wstring_view text);
// Invalid UTF-8 sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
// Text in the system ANSI code page, as the "A" functions return it.
std::string AnsiToUtf8(std::string_view text);

} // namespace nimbrel::windows_platform
