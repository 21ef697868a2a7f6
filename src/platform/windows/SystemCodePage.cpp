/*
 * Both directions pass through UTF-16; a character the ANSI code page lacks is approximated or
 * replaced on the way out.
 */
#include "platform/SystemCodePage.h"
#include "platform/windows/WideText.h"

#include <windows.h>

namespace nimbrel {

std::string SystemCodePageFromUtf8(std::string_view utf8) {
    return windows_platform::WideToCodePage(CP_ACP, windows_platform::Utf8ToWide(utf8));
}

std::string Utf8FromSystemCodePage(std::string_view text) {
    return windows_platform::AnsiToUtf8(text);
}

} // namespace nimbrel
