/*
 * Asks Windows to restart this machine after a grace period; true means the request was accepted,
 * not that the restart has happened.
 */
#include "platform/windows/WindowsSystemRestart.h"

#include "platform/windows/WideText.h"

#include <string>
#include <windows.h>

#include <winreg.h>

namespace nimbrel::windows_platform {

bool WindowsSystemRestart::RestartMachine(std::uint32_t graceSeconds, std::string_view message) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        return false;
    }
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // A refused privilege is not reported: the restart request below then fails on its own.
    if (::LookupPrivilegeValueW(nullptr, L"SeShutdownPrivilege", &privileges.Privileges[0].Luid)) {
        ::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    }
    // InitiateShutdownW takes a non-const message pointer, which a string of our own can supply.
    // It returns its error code directly, so closing the token afterwards cannot disturb the
    // answer.
    std::wstring text = Utf8ToWide(message);
    const DWORD result = ::InitiateShutdownW(nullptr, text.data(), graceSeconds, SHUTDOWN_RESTART,
                                             SHTDN_REASON_MAJOR_APPLICATION);
    ::CloseHandle(token);
    return result == ERROR_SUCCESS;
}

} // namespace nimbrel::windows_platform
