/*
 * Two converters between UTF-16 and a given code page do the work for the named helpers. Each
 * calls Windows twice, first for the size and then to fill the string. Empty input and failure
 * both give an empty result.
 */
#include "platform/windows/WideText.h"

#include <climits>
#include <windows.h>

namespace nimbrel::windows_platform {

std::wstring CodePageToWide(unsigned codePage, std::string_view text) {
    // The Windows call takes its length as an int and fails on a length of zero.
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) {
        return {};
    }
    // With an explicit length no terminator is counted, so the string's size is exactly the
    // converted text.
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), needed);
    return wide;
}

std::string WideToCodePage(unsigned codePage, std::wstring_view text) {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int length = static_cast<int>(text.size());
    // The size can grow: one "é" needs two bytes in UTF-8.
    const int needed =
        ::WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(codePage, 0, text.data(), length, narrow.data(), needed, nullptr,
                          nullptr);
    return narrow;
}

std::wstring Utf8ToWide(std::string_view text) {
    return CodePageToWide(CP_UTF8, text);
}

std::string WideToUtf8(std::wstring_view text) {
    return WideToCodePage(CP_UTF8, text);
}

std::string AnsiToUtf8(std::string_view text) {
    return WideToUtf8(CodePageToWide(CP_ACP, text));
}

} // namespace nimbrel::windows_platform
