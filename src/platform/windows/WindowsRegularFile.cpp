#include "platform/RegularFile.h"

#include "platform/ReadFileOfLength.h"
#include "platform/windows/FileHandle.h"
#include "platform/windows/LongPath.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace nimbrel {
namespace {

bool ReadExactly(HANDLE file, std::uint8_t* data, std::size_t length) {
    while (length > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(file, data, chunk, &got, nullptr) || got == 0) {
            return false; // an error, or the file shrank
        }
        data += got;
        length -= got;
    }
    return true;
}

} // namespace

FileReadResult ReadRegularFile(std::string_view pathText, std::uint64_t limit,
                               std::vector<std::uint8_t>& data) {
    // Invalid UTF-8 becomes U+FFFD (a name that is not there), never an exception.
    const std::wstring path = windows_platform::FileApiPath(pathText);
    if (path.empty()) {
        return FileReadResult::NotReadable;
    }
    // A directory does not open without backup semantics; devices (CON, COMn, pipes) open but
    // are not disk files, and are never read.
    FileHandle file(::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE || ::GetFileType(file.Get()) != FILE_TYPE_DISK) {
        return FileReadResult::NotReadable;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    if (!::GetFileInformationByHandle(file.Get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !::GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0) {
        return FileReadResult::NotReadable;
    }
    return ReadFileOfLength(static_cast<std::uint64_t>(size.QuadPart), limit, data,
                            [&](std::uint8_t* bytes, std::size_t count) {
                                return ReadExactly(file.Get(), bytes, count);
                            });
}

} // namespace nimbrel
