#pragma once
// The settings file holds its text in the system code page, so files written for this format by
// other tools read the same. Inside the program text is UTF-8; these convert at the file.

#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// Characters the code page cannot hold become its default character.
std::string SystemCodePageFromUtf8(std::string_view utf8);
std::string Utf8FromSystemCodePage(std::string_view text);

// A path (UTF-8) as text the code page holds that names the same file: the path itself, or
// else its short (8.3) form where the volume gives one (for a file not yet made, its folder's
// short form and its name). nullopt when neither can be written in the code page.
std::optional<std::string> CodePagePathFor(std::string_view utf8Path);

} // namespace nimbrel
