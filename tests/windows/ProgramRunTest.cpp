// The Windows program started as a user starts it, from folders with non-ASCII names: what it
// prints (bytes unchanged, no CR added), the files it leaves and its exit code.
#include "platform/Utf8Path.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

std::filesystem::path ProgramPath() {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / L"NimbrelWin.exe";
}

struct ProgramRun {
    DWORD exitCode = 0;
    std::string out;
};

// Runs the program in work with the arguments (UTF-16 command-line text), standard output and
// error going to files beside work.
ProgramRun RunProgram(const std::filesystem::path& work, const std::wstring& arguments) {
    ProgramRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const std::filesystem::path outFile = work.parent_path() / L"stdout.txt";
    const std::filesystem::path errFile = work.parent_path() / L"stderr.txt";
    HANDLE out = ::CreateFileW(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = ::CreateFileW(errFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(out, INVALID_HANDLE_VALUE);
    EXPECT_NE(err, INVALID_HANDLE_VALUE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    const std::wstring program = ProgramPath().wstring();
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    const BOOL started = ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                                          TRUE, 0, nullptr, work.c_str(), &startup, &process);
    ::CloseHandle(out);
    ::CloseHandle(err);
    EXPECT_TRUE(started) << "CreateProcessW failed: " << ::GetLastError();
    if (started) {
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::GetExitCodeProcess(process.hProcess, &run.exitCode);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    run.out = test::ReadText(outFile);
    return run;
}

std::string PmBench(bool writeFails) {
    return std::string(R"({ "journal": "events.log", "devices": [
        { "location": "03:00.0", "vendorId": "0xE1A5", "deviceId": "0xC550", "revision": "0x01")") +
           (writeFails ? R"(, "registryWriteFails": true)" : "") + R"( },
        { "location": "00:1f.2", "vendorId": "0x8086", "deviceId": "0xA102" } ] })";
}

struct RunCase {
    const char* name;
    bool registryWriteFails;
    const wchar_t* switches;
    DWORD exitCode;
    const char* out; // the whole output, or nullptr: any output with at least one line
    const char* leavesFile;
};

class ProgramRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(ProgramRunTest, PrintsBytesAndEndsWithTheStatus) {
    const RunCase& c = GetParam();
    test::TempDir dir;
    const std::filesystem::path benchDir = dir.Path() / L"\u6A5F\u53F0 bench";
    const std::filesystem::path work = dir.Path() / L"\u97CC\u9AD4 \u6E2C\u8A66";
    std::filesystem::create_directories(benchDir);
    std::filesystem::create_directories(work);
    test::WriteText(benchDir / L"bench.json", PmBench(c.registryWriteFails));

    const ProgramRun run =
        RunProgram(work, L"--headless --bench \"" + (benchDir / L"bench.json").wstring() + L"\" " +
                             c.switches);

    EXPECT_EQ(run.exitCode, c.exitCode);
    if (c.out != nullptr) {
        EXPECT_EQ(run.out, c.out);
    } else {
        EXPECT_NE(run.out.find('\n'), std::string::npos) << run.out;
    }
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << "standard output is not binary";
    if (c.leavesFile != nullptr) {
        EXPECT_TRUE(std::filesystem::exists(work / PathFromUtf8(c.leavesFile)));
    }
    EXPECT_TRUE(std::filesystem::exists(benchDir / L"events.log"));
}

INSTANTIATE_TEST_SUITE_P(
    Switches, ProgramRunTest,
    ::testing::Values(RunCase{"PowerSwitchPasses", false, L"/P", 0xFFFFFFFFu, "PASS", nullptr},
                      RunCase{"PowerSwitchFails", true, L"/P", 0u, "FAIL", nullptr},
                      RunCase{"DeviceLog", false, L"/O", 18u, nullptr, "VeskVersion.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// An erase with --backup-dir into a folder with a non-ASCII name, then the restore of that copy:
// the flash file holds its old bytes again.
TEST(ProgramRun, BackupBeforeEraseAndRestoreOfIt) {
    test::TempDir dir;
    const std::filesystem::path work = dir.Path() / L"\u97CC\u9AD4 work";
    const std::filesystem::path backups = dir.Path() / L"\u5099\u4EFD";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(backups);
    const std::vector<std::uint8_t> old(128 * 1024, 0x5A);
    test::WriteBytes(dir.Path() / L"slot0.bin", old);
    test::WriteText(
        dir.Path() / L"bench.json",
        R"({"devices":[{"location":"03:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)"
        R"("flash":{"part":"W25X10CL","content":{"file":"slot0.bin","persist":true}}}]})");
    test::WriteText(work / L"orvikupd.ini",
                    "[fw_update_function]\r\nerase_all_content_of_spi_flash_rom_only=1\r\n"
                    "DEV 0=1\r\n\r\n");
    const std::wstring bench = L"--bench \"" + (dir.Path() / L"bench.json").wstring() + L"\" ";

    const ProgramRun erase =
        RunProgram(work, bench + L"--headless --backup-dir \"" + backups.wstring() + L"\" /A");
    EXPECT_EQ(erase.exitCode, 0u) << erase.out;
    const std::vector<std::uint8_t> erased = test::ReadBytes(dir.Path() / L"slot0.bin");
    EXPECT_TRUE(
        std::all_of(erased.begin(), erased.end(), [](std::uint8_t b) { return b == 0xFF; }));
    std::vector<std::filesystem::path> kept;
    for (const auto& e : std::filesystem::directory_iterator(backups)) {
        kept.push_back(e.path());
    }
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].extension(), L".bin");
    EXPECT_EQ(kept[1].extension(), L".json");
    EXPECT_EQ(test::ReadBytes(kept[0]), old);

    const ProgramRun restore =
        RunProgram(work, bench + L"--restore \"" + kept[0].wstring() + L"\"");
    EXPECT_EQ(restore.exitCode, 0u) << restore.out;
    EXPECT_EQ(test::ReadBytes(dir.Path() / L"slot0.bin"), old);
}

} // namespace
} // namespace nimbrel
