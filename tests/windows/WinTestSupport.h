#pragma once
// Scratch folders and program runs for the Windows backend tests (run under Wine).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>
#include <windows.h>

namespace nimbrel::test {

// A build-tree path as the Windows side sees it: the host's root is drive Z: under Wine.
inline std::filesystem::path BuildPath(std::string_view relative) {
    // A binary folder /b/out with "standin/x.exe" gives Z:\b\out\standin\x.exe. Each char is
    // widened by itself, so both parts must be ASCII.
    std::wstring path = L"Z:";
    for (const char c : std::string_view(NIMBREL_BINARY_DIR)) {
        path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    }
    path += L'\\';
    for (const char c : relative) {
        path += c == '/' ? L'\\' : static_cast<wchar_t>(c);
    }
    return path;
}

inline std::string ReadFileText(const std::filesystem::path& file) {
    // Binary mode keeps \r\n as it was written. A file that cannot be opened gives an empty
    // string, the same as an empty file.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileText(const std::filesystem::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A scratch folder in the temporary folder, named after the test and removed with it.
class WinTempDir {
  public:
    WinTempDir() {
        // The process id separates test programs running at the same time, and the counter
        // separates folders within one process.
        std::wstring name = L"nimbrel-win-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(++Counter());
        // There is no current test outside a running one, and then the name ends at the counter. A
        // slash in a parameterized test's name would otherwise start a sub-folder; the cut at 60
        // characters keeps paths short.
        if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
            for (const char c : std::string(info->name()).substr(0, 60)) {
                name += (c == '/' ? L'_' : static_cast<wchar_t>(c));
            }
        }
        path_ = std::filesystem::temp_directory_path() / name;
        // Process ids are reused, so an earlier run may have left a folder of this name.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~WinTempDir() {
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    WinTempDir(const WinTempDir&) = delete;
    WinTempDir& operator=(const WinTempDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // A sub-folder, created.
    std::filesystem::path Folder(const std::filesystem::path& name) const {
        // A folder that already exists is no error, so the same name can be asked for again.
        std::filesystem::create_directories(path_ / name);
        return path_ / name;
    }

  private:
    static int& Counter() {
        // Being static in an inline function, this is one counter for the whole program, even when
        // several source files include the header.
        static int counter = 0;
        return counter;
    }
    std::filesystem::path path_;
};

struct ProgramRun {
    // Keeps this value when the program could not be started.
    std::uint32_t exitCode = 0xDEADu;
    std::string out;
    std::string err;
};

// CreateProcessW, tried again when Wine under load refuses a start with ERROR_INTERNAL_ERROR
// (1359): a start that fails for any other reason, or three times, is the test's failure.
inline BOOL StartProcess(const std::wstring& program, std::wstring& commandLine,
                         const std::filesystem::path& directory, STARTUPINFOW& startup,
                         PROCESS_INFORMATION& started) {
    for (int attempt = 1;; ++attempt) {
        const BOOL ok = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                                         TRUE, 0, nullptr, directory.c_str(), &startup, &started);
        if (ok || ::GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) {
            return ok;
        }
    }
}

// Runs `program` with `arguments` (already quoted as needed) in `directory`, with the extra
// environment variables set for the child only, and waits for it. With `oneStream` standard
// error goes where standard output goes (run.out), in the order the program wrote them.
inline ProgramRun RunProgram(const std::filesystem::path& program, std::wstring_view arguments,
                             const std::filesystem::path& directory,
                             const std::vector<std::pair<std::wstring, std::wstring>>& env = {},
                             bool oneStream = false) {
    ProgramRun run;
    const std::filesystem::path outFile = directory.parent_path() / L"run-stdout.txt";
    const std::filesystem::path errFile = directory.parent_path() / L"run-stderr.txt";
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = ::CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = ::CreateFileW(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = oneStream ? out : err;
    std::wstring commandLine = L"\"" + program.wstring() + L"\" " + std::wstring(arguments);
    for (const auto& [name, value] : env) {
        ::SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
    PROCESS_INFORMATION started{};
    const BOOL ok = StartProcess(program.wstring(), commandLine, directory, startup, started);
    for (const auto& [name, value] : env) {
        ::SetEnvironmentVariableW(name.c_str(), nullptr);
    }
    ::CloseHandle(out);
    ::CloseHandle(err);
    if (!ok) {
        ADD_FAILURE() << "could not start " << program.string() << " (error " << ::GetLastError()
                      << ")";
        return run;
    }
    ::WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(started.hProcess, &code);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    run.exitCode = code;
    run.out = ReadFileText(outFile);
    run.err = ReadFileText(errFile);
    return run;
}

} // namespace nimbrel::test
