#include "platform/windows/ProcessStart.h"

// windows.h first: shellapi.h needs its definitions.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <system_error>

namespace nimbrel::windows_platform {
namespace {

std::string ToUtf8(const wchar_t* text) {
    const std::u8string utf8 = std::filesystem::path(text).u8string();
    return {utf8.begin(), utf8.end()};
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
        args.push_back(ToUtf8(wide[i]));
    }
    ::LocalFree(wide);
    return args;
}

void UseBinaryStandardStreams() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

std::string ProcessCurrentDirectory() {
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::current_path(error);
    if (error) {
        return {};
    }
    const std::u8string utf8 = directory.u8string();
    return {utf8.begin(), utf8.end()};
}

std::string ExecutablePath(std::string_view fallback) {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 6; ++attempt) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            break;
        }
        if (length < path.size()) {
            path.resize(length);
            return ToUtf8(path.c_str());
        }
        path.resize(path.size() * 4); // truncated: a long path
    }
    return std::string(fallback);
}

} // namespace nimbrel::windows_platform
