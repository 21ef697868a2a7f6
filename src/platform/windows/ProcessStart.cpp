#include "platform/windows/ProcessStart.h"

// windows.h first: shellapi.h needs its definitions.
#include <windows.h>

#include <shellapi.h>

#include "platform/windows/ProgramFolder.h"
#include "platform/windows/WideText.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace nimbrel::windows_platform {
namespace {

// A standard handle the process can write to: a console, file or pipe it was given.
bool Usable(DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

} // namespace

std::vector<std::string> Utf8Arguments() {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return args;
    }
    for (int i = 0; i < count; ++i) {
        // A lone surrogate becomes U+FFFD instead of ending the program.
        args.push_back(WideToUtf8(wide[i]));
    }
    ::LocalFree(wide);
    return args;
}

void UseParentConsole() {
    const bool out = Usable(STD_OUTPUT_HANDLE);
    const bool err = Usable(STD_ERROR_HANDLE);
    if ((out && err) || !::AttachConsole(ATTACH_PARENT_PROCESS)) {
        return; // redirected by the caller, or started from Explorer: nothing to borrow
    }
    // Only the streams the caller left unset go to the console; a redirected one stays.
    FILE* ignored = nullptr;
    if (!out) {
        std::fflush(stdout);
        ignored = std::freopen("CONOUT$", "w", stdout);
    }
    if (!err) {
        std::fflush(stderr);
        ignored = std::freopen("CONOUT$", "w", stderr);
    }
    (void)ignored;
}

void UseBinaryStandardStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

std::string ProcessCurrentDirectory() {
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) {
        return {};
    }
    std::wstring directory(needed, L'\0');
    const DWORD got = ::GetCurrentDirectoryW(needed, directory.data());
    if (got == 0 || got >= needed) {
        return {};
    }
    directory.resize(got);
    return WideToUtf8(directory);
}

std::string ExecutablePath(std::string_view fallback) {
    const std::wstring path = ProgramFile();
    return path.empty() ? std::string(fallback) : WideToUtf8(path);
}

} // namespace nimbrel::windows_platform
