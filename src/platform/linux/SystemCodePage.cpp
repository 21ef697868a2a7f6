#include "platform/SystemCodePage.h"

namespace nimbrel {

// File names and text on this system are UTF-8 already: nothing to convert.
std::string SystemCodePageFromUtf8(std::string_view utf8) {
    return std::string(utf8);
}

std::string Utf8FromSystemCodePage(std::string_view text) {
    return std::string(text);
}

// Every name is written as it is: the file is UTF-8 like the names.
std::optional<std::string> CodePagePathFor(std::string_view utf8Path) {
    return std::string(utf8Path);
}

} // namespace nimbrel
