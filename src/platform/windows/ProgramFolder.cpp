/*
 * The folder is derived from the running program's full path by cutting at the last separator. An
 * empty string passes a failure on to the caller.
 */
#include "platform/windows/ProgramFolder.h"

#include <windows.h>

namespace nimbrel::windows_platform {

std::wstring ProgramFile() {
    // Long paths can exceed MAX_PATH: grow until the name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (got == 0) {
            return {};
        }
        // A name that did not fit is cut off and the buffer's full size returned, so only a
        // smaller count means a complete path.
        if (got < path.size()) {
            path.resize(got);
            return path;
        }
        // Doubling from 260 reaches 33280 after seven steps; that is the last size tried.
        if (path.size() >= 32768) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

std::wstring ProgramFolder() {
    std::wstring path = ProgramFile();
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        return {};
    }
    path.resize(slash);
    return path;
}

std::wstring InFolder(const std::wstring& folder, std::wstring_view name) {
    std::wstring path = folder;
    path += L'\\';
    path.append(name);
    return path;
}

} // namespace nimbrel::windows_platform
