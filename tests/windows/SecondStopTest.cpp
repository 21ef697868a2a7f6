// Two Ctrl+C on the console of NimbrelWin.com during a run: the first asks the run to stop
// between controllers, the second ends the process at once with a status a batch file's
// "if errorlevel" sees, never the system's 0xC000013A.
#include "platform/StopSignals.h"

#include "WinTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrel::test {
namespace {

// The controller's grant waits for a file that never comes (a minute at most), so the run is
// under way when the events come.
constexpr std::string_view kHeldBench =
    R"({"devices":[{"location":"03:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)"
    R"("grant":{"waitForFile":"never-created"},"flash":{"part":"W25X10CL"}}]})";

constexpr std::string_view kSettings = "[fw_update_function]\r\n"
                                       "erase_all_content_of_spi_flash_rom_only=1\r\n"
                                       "DEV 0=1\r\n\r\n";

BOOL WINAPI KeepTheTest(DWORD) {
    return TRUE;
}

// The event reaches every process on the console: the test keeps its own, and its child shares
// it. Under a test runner the process has no console that takes the event, so it makes one.
bool ShareANewConsole() {
    FreeConsole();
    return AllocConsole() && SetConsoleCtrlHandler(KeepTheTest, TRUE);
}

TEST(SecondStop, EndsTheProcessAtOnceWithItsOwnStatus) {
    ASSERT_TRUE(ShareANewConsole()) << GetLastError();
    WinTempDir dir;
    const std::filesystem::path work = dir.Folder(L"work");
    WriteFileText(work / L"bench.json", kHeldBench);
    WriteFileText(work / L"orvikupd.ini", kSettings);
    const std::filesystem::path outFile = dir.Path() / L"out.txt";
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = out;
    const std::filesystem::path program = BuildPath("NimbrelWin.com");
    std::wstring commandLine =
        L"\"" + program.wstring() + L"\" --headless --answer=no --bench bench.json --progress /A";
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                               nullptr, work.c_str(), &startup, &child))
        << GetLastError();
    CloseHandle(out);

    // Its handler is in place once it has said anything: the scan notice comes after it.
    bool started = false;
    for (int i = 0; i < 3000 && !started; ++i) {
        started = ReadFileText(outFile).find("[nimbreltool]") != std::string::npos;
        if (!started && WaitForSingleObject(child.hProcess, 10) == WAIT_OBJECT_0) {
            break;
        }
    }
    EXPECT_TRUE(started) << ReadFileText(outFile);
    // The first is taken and the process goes on with the controller it holds; the second
    // ends it.
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    SetConsoleCtrlHandler(KeepTheTest, FALSE);
    EXPECT_EQ(code, static_cast<DWORD>(kExitSecondStop)) << std::hex << code << '\n'
                                                         << ReadFileText(outFile);
}

} // namespace
} // namespace nimbrel::test
