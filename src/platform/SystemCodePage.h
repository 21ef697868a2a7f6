#pragma once
// The settings file holds its text in the system code page, so files written for this format by
// other tools read the same. Inside the program text is UTF-8; these convert at the file.

#include <string>
#include <string_view>

namespace nimbrel {

// Characters the code page cannot hold become its default character.
std::string SystemCodePageFromUtf8(std::string_view utf8);
std::string Utf8FromSystemCodePage(std::string_view text);

} // namespace nimbrel
