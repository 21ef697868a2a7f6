#include "platform/SystemCodePage.h"
#include "platform/windows/LongPath.h"
#include "platform/windows/WideText.h"

#include <windows.h>

#include <climits>
#include <vector>

namespace nimbrel {
namespace {

// Whether every character survives the trip into the code page and back: no default
// character and no best-fit look-alike (a letter with a stroke written as the plain letter).
bool CodePageHolds(const std::wstring& text) {
    if (text.empty()) {
        return true;
    }
    const UINT codePage = ::GetACP();
    if (codePage == CP_UTF8 || text.size() > INT_MAX) {
        return codePage == CP_UTF8;
    }
    BOOL usedDefault = FALSE;
    const int length = static_cast<int>(text.size());
    const int needed = ::WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(), length,
                                             nullptr, 0, nullptr, &usedDefault);
    return needed > 0 && !usedDefault;
}

std::wstring ShortPath(const std::wstring& path) {
    const std::wstring api = windows_platform::LongPathForm(path);
    const DWORD needed = ::GetShortPathNameW(api.c_str(), nullptr, 0);
    if (needed == 0) {
        return {};
    }
    std::vector<wchar_t> buffer(needed);
    const DWORD length = ::GetShortPathNameW(api.c_str(), buffer.data(), needed);
    if (length == 0 || length >= needed) {
        return {};
    }
    std::wstring shortPath(buffer.data(), length);
    // Given in the long form, the short one comes back in it too; the file holds plain paths.
    if (shortPath.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        shortPath = L"\\\\" + shortPath.substr(8);
    } else if (shortPath.rfind(L"\\\\?\\", 0) == 0) {
        shortPath = shortPath.substr(4);
    }
    return shortPath;
}

} // namespace

std::string SystemCodePageFromUtf8(std::string_view utf8) {
    return windows_platform::WideToCodePage(CP_ACP, windows_platform::Utf8ToWide(utf8));
}

std::string Utf8FromSystemCodePage(std::string_view text) {
    return windows_platform::AnsiToUtf8(text);
}

std::optional<std::string> CodePagePathFor(std::string_view utf8Path) {
    const std::wstring path = windows_platform::Utf8ToWide(utf8Path);
    if (CodePageHolds(path)) {
        return std::string(utf8Path);
    }
    std::wstring shortPath = ShortPath(path);
    if (shortPath.empty()) {
        const std::size_t slash = path.find_last_of(L"\\/");
        if (slash != std::wstring::npos && slash != 0) {
            const std::wstring folder = ShortPath(path.substr(0, slash));
            if (!folder.empty()) {
                shortPath = folder + path.substr(slash);
            }
        }
    }
    if (shortPath.empty() || !CodePageHolds(shortPath)) {
        return std::nullopt;
    }
    return windows_platform::WideToUtf8(shortPath);
}

} // namespace nimbrel
