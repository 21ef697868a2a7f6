#include "platform/windows/WindowsDeviceConsole.h"

#include "platform/windows/ProgramFolder.h"
#include "platform/windows/WideText.h"

#include <ostream>
#include <vector>
#include <windows.h>

namespace nimbrel::windows_platform {
namespace {

constexpr std::string_view kTag = "nimbrelwin: ";

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool IsFile(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring InterpreterPath() {
    // The system folder as the system reports it, not as the environment says.
    wchar_t folder[MAX_PATH] = {};
    const UINT got = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (got == 0 || got >= MAX_PATH) {
        return {};
    }
    return InFolder(std::wstring(folder, got), L"cmd.exe");
}

// Starts `application` (a full path: nothing is searched) with `commandLine` in `folder`; the
// handle of the started process, or nullptr. The folder is the program's, never the operator's
// current directory: a command the batch file names without a path is looked up in the
// working directory first, and only administrators may write to the program's folder.
HANDLE Start(const std::wstring& application, std::wstring commandLine, std::wstring folder) {
    if (!folder.empty() && folder.back() == L':') {
        folder += L'\\'; // "C:" alone would be the drive's current directory, not its root
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                          nullptr, folder.c_str(), &startup, &started)) {
        return nullptr;
    }
    ::CloseHandle(started.hThread);
    return started.hProcess;
}

} // namespace

WindowsDeviceConsole::WindowsDeviceConsole(std::ostream& diagnostics, std::wstring toolFolder)
    : diagnostics_(diagnostics),
      toolFolder_(toolFolder.empty() ? ProgramFolder() : std::move(toolFolder)) {}

WindowsDeviceConsole::~WindowsDeviceConsole() {
    for (const auto& [number, handle] : processes_) {
        ::CloseHandle(static_cast<HANDLE>(handle));
    }
}

ToolProcess WindowsDeviceConsole::Launch(std::string_view file, std::string_view parameters) {
    const std::size_t slash = file.find_last_of("\\/");
    const std::string_view name = slash == std::string_view::npos ? file : file.substr(slash + 1);
    if (!SameName(name, kDeviceConsoleName)) {
        diagnostics_ << kTag << file << ": not a device tool, not started\n";
        return 0;
    }
    if (toolFolder_.empty()) {
        diagnostics_ << kTag << "the program's folder is unknown: " << name << " not started\n";
        return 0;
    }
    const std::wstring tool = InFolder(toolFolder_, Utf8ToWide(kDeviceConsoleName));
    if (!IsFile(tool)) {
        diagnostics_ << kTag << WideToUtf8(tool) << " is missing, not started\n";
        return 0;
    }
    std::wstring commandLine = L"\"" + tool + L"\"";
    if (!parameters.empty()) {
        if (parameters.front() != ' ') {
            commandLine += L' ';
        }
        commandLine += Utf8ToWide(parameters);
    }
    HANDLE process = Start(tool, std::move(commandLine), toolFolder_);
    if (process == nullptr) {
        diagnostics_ << kTag << WideToUtf8(tool) << " could not be started (error "
                     << ::GetLastError() << ")\n";
        return 0;
    }
    ForgetEnded();
    processes_.emplace(++lastProcess_, process);
    return lastProcess_;
}

void WindowsDeviceConsole::Wait(ToolProcess process, std::uint32_t timeoutMs) {
    const auto found = processes_.find(process);
    if (found != processes_.end()) {
        ::WaitForSingleObject(static_cast<HANDLE>(found->second), timeoutMs);
    }
}

void WindowsDeviceConsole::ForgetEnded() {
    for (auto it = processes_.begin(); it != processes_.end();) {
        if (::WaitForSingleObject(static_cast<HANDLE>(it->second), 0) == WAIT_OBJECT_0) {
            ::CloseHandle(static_cast<HANDLE>(it->second));
            it = processes_.erase(it);
        } else {
            ++it;
        }
    }
}

void WindowsDeviceConsole::RunInterpreter(std::string_view command) {
    if (!SameName(Trimmed(command), kRescanBatchName)) {
        diagnostics_ << kTag << command << ": not a device command, not run\n";
        return;
    }
    const std::wstring interpreter = InterpreterPath();
    const std::wstring batch =
        toolFolder_.empty() ? std::wstring() : InFolder(toolFolder_, Utf8ToWide(kRescanBatchName));
    if (interpreter.empty() || batch.empty() || !IsFile(batch)) {
        diagnostics_ << kTag << (batch.empty() ? std::string(kRescanBatchName) : WideToUtf8(batch))
                     << " is missing, not run\n";
        return;
    }
    // The interpreter expands %NAME% even inside quotes, so such a path could run elsewhere.
    if (batch.find(L'%') != std::wstring::npos) {
        diagnostics_ << kTag << WideToUtf8(batch) << ": a '%' in the path, not run\n";
        return;
    }
    // /d: no AutoRun commands; /s with the outer quotes: the quoted path is taken as it is.
    std::wstring commandLine = L"\"" + interpreter + L"\" /d /v:off /s /c \"\"" + batch + L"\"\"";
    HANDLE process = Start(interpreter, std::move(commandLine), toolFolder_);
    if (process == nullptr) {
        diagnostics_ << kTag << WideToUtf8(batch) << " could not be run (error " << ::GetLastError()
                     << ")\n";
        return;
    }
    ::WaitForSingleObject(process, INFINITE);
    ::CloseHandle(process);
}

} // namespace nimbrel::windows_platform
