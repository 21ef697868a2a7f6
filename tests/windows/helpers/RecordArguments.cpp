// Stands in for the device console in tests: appends its command line after the program
// name, as one UTF-8 line, to "calls.txt" in its own folder, and ends with status 0.
#include <string>
#include <windows.h>

namespace {

std::wstring ArgumentsAfterProgramName(const wchar_t* line) {
    const wchar_t* at = line;
    if (*at == L'"') {
        ++at;
        while (*at != L'\0' && *at != L'"') {
            ++at;
        }
        if (*at == L'"') {
            ++at;
        }
    } else {
        while (*at != L'\0' && *at != L' ' && *at != L'\t') {
            ++at;
        }
    }
    return at;
}

} // namespace

int main() {
    wchar_t self[MAX_PATH] = {};
    const DWORD got = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring record(self, got);
    record.resize(record.find_last_of(L'\\') + 1);
    record += L"calls.txt";

    const std::wstring arguments = ArgumentsAfterProgramName(::GetCommandLineW());
    std::string line(static_cast<std::size_t>(arguments.size()) * 4 + 1, '\0');
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, arguments.data(), static_cast<int>(arguments.size()),
                              line.data(), static_cast<int>(line.size()), nullptr, nullptr);
    line.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    line += '\n';

    HANDLE file = ::CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ::CloseHandle(file);
    return 0;
}
