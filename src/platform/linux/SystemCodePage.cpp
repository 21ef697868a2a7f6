#include "platform/SystemCodePage.h"

namespace nimbrel {

// File names and text on this system are UTF-8 already: nothing to convert.
std::string SystemCodePageFromUtf8(std::string_view utf8) {
    return std::string(utf8);
}

std::string Utf8FromSystemCodePage(std::string_view text) {
    return std::string(text);
}

} // namespace nimbrel
