// The Windows program started as a user starts it, from folders with non-ASCII names: what it
// prints (bytes unchanged, no CR added), the files it leaves and its exit code.
#include "image/ImageBuilder.h"
#include "platform/Utf8Path.h"
#include "support/TempDir.h"
#include "windows/WinTestSupport.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

// NimbrelWin.com, the console program scripts run, or NimbrelWin.exe, the operator's one,
// which prints to the handles its caller gives it.
std::filesystem::path ProgramPath(const wchar_t* name = L"NimbrelWin.com") {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / name;
}

struct ProgramRun {
    DWORD exitCode = 0;
    std::string out;
    std::string err;
};

// Runs the program in work with the arguments (UTF-16 command-line text), standard output and
// error going to files beside work.
ProgramRun RunProgram(const std::filesystem::path& work, const std::wstring& arguments,
                      const std::filesystem::path& programPath = ProgramPath()) {
    ProgramRun run;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Files of their own for every run: Wine may still be closing the last run's handles.
    static int runs = 0;
    const std::wstring runNumber = std::to_wstring(++runs);
    const std::filesystem::path outFile = work.parent_path() / (L"stdout-" + runNumber + L".txt");
    const std::filesystem::path errFile = work.parent_path() / (L"stderr-" + runNumber + L".txt");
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
    const std::wstring program = programPath.wstring();
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    const BOOL started = test::StartProcess(program, commandLine, work, startup, process);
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
    run.err = test::ReadText(errFile);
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

// Both programs print the same bytes to the handles they are given and end with the same
// status; the .exe is the window program (no console of its own), the .com the console one.
TEST(ProgramRun, TheWindowProgramAndTheConsoleProgramPrintAlike) {
    test::TempDir dir;
    const std::filesystem::path work = dir.Path() / L"work";
    std::filesystem::create_directories(work);
    for (const wchar_t* arguments : {L"--version", L"--help"}) {
        const ProgramRun exe = RunProgram(work, arguments, ProgramPath(L"NimbrelWin.exe"));
        const ProgramRun com = RunProgram(work, arguments, ProgramPath(L"NimbrelWin.com"));
        EXPECT_EQ(exe.exitCode, 0u);
        EXPECT_EQ(com.exitCode, 0u);
        EXPECT_EQ(exe.out, com.out);
        EXPECT_FALSE(com.out.empty());
    }
    const ProgramRun version = RunProgram(work, L"--version");
    EXPECT_EQ(version.out, "nimbrelwin 1.2.4.4\n");
    // The help speaks of this system: a 32-bit exit status, no power settings to apply.
    const ProgramRun help = RunProgram(work, L"--help");
    EXPECT_NE(help.out.find("  -1   \"/P\" passed"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("not needed on Windows"), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("255"), std::string::npos) << help.out;
    const ProgramRun apply = RunProgram(work, L"--apply-power-settings");
    EXPECT_EQ(apply.exitCode, 0u);
}

// A lone UTF-16 surrogate on the command line (a broken name from another program) is taken
// as U+FFFD: it ends up in the version pattern, never ends the program.
TEST(ProgramRun, ALoneSurrogateInTheArgumentsIsReplaced) {
    test::TempDir dir;
    const std::filesystem::path work = dir.Path() / L"work";
    std::filesystem::create_directories(work);
    test::WriteText(work / L"bench.json", PmBench(false));
    std::wstring arguments = L"--headless --bench bench.json /O x";
    arguments += static_cast<wchar_t>(0xD800);
    const ProgramRun run = RunProgram(work, arguments);
    EXPECT_EQ(run.exitCode, 18u) << run.err;
    EXPECT_TRUE(std::filesystem::exists(work / L"VeskVersion.txt"));
}

// "/O" replaces an old log that is read-only, as it does on Linux; a log that cannot be
// replaced at all (held open without sharing) is said on standard error and left as it was.
TEST(ProgramRun, DeviceLogReplacesAReadOnlyOldOne) {
    test::TempDir dir;
    const std::filesystem::path work = dir.Path() / L"work";
    std::filesystem::create_directories(work);
    test::WriteText(work / L"bench.json", PmBench(false));
    const std::filesystem::path log = work / L"VeskVersion.txt";
    const std::string stale = "0:000000000000[01:00.00]\r\n1:000000000000[02:00.00]\r\n";
    test::WriteText(log, stale);
    ASSERT_TRUE(::SetFileAttributesW(log.c_str(), FILE_ATTRIBUTE_READONLY));

    const ProgramRun run = RunProgram(work, L"--headless --bench bench.json /O");
    EXPECT_EQ(run.exitCode, 18u);
    EXPECT_NE(test::ReadText(log), stale);
    EXPECT_EQ(run.err.find("device log not written"), std::string::npos) << run.err;

    // Read-only and held open: the rename fails, and the old file keeps its attribute.
    test::WriteText(log, stale);
    ASSERT_TRUE(::SetFileAttributesW(log.c_str(), FILE_ATTRIBUTE_READONLY));
    HANDLE held = ::CreateFileW(log.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const ProgramRun blocked = RunProgram(work, L"--headless --bench bench.json /O");
    ::CloseHandle(held);
    EXPECT_EQ(blocked.exitCode, 18u);
    EXPECT_NE(blocked.err.find("nimbrelwin: device log not written: cannot replace"),
              std::string::npos)
        << blocked.err;
    EXPECT_EQ(test::ReadText(log), stale);
    EXPECT_NE(::GetFileAttributesW(log.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    ::SetFileAttributesW(log.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The bench's power cut under Wine: the process ends with 137 right after the erase, the
// kept tables are in the recovery folder beside the flash, and the rerun brings them back.
TEST(ProgramPowerCut, TheRerunKeepsTheTablesTheCutLeftOnDiskOnly) {
    test::TempDir dir;
    const std::filesystem::path work = dir.Path() / L"work";
    std::filesystem::create_directories(work);
    ImageRecipe recipe;
    recipe.seed = 5;
    const std::vector<std::uint8_t> old = BuildFirmwareImage(recipe);
    recipe.seed = 9;
    const std::vector<std::uint8_t> image = BuildFirmwareImage(recipe);
    test::WriteBytes(dir.Path() / L"slot0.bin", old);
    test::WriteBytes(work / L"fw.bin", image);
    test::WriteText(work / L"orvikupd.ini",
                    "[fw_update_function]\r\nload_fw=fw.bin\r\nupdate_orvik_spi_flash_rom=1\r\n"
                    "don't_update_customer_configuration_table=1\r\n"
                    "don't_update_firmware_record_table=1\r\nDEV 0=1\r\n\r\n");
    const auto bench = [&](bool cut) {
        test::WriteText(
            dir.Path() / L"bench.json",
            std::string(R"({"journal":"events.log",)") +
                (cut ? R"("powerCut":{"afterTransfers":40000},)" : "") +
                R"("devices":[{"location":"03:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)"
                R"("configVersion":"fromFlash","flash":{"part":"W25X10CL",)"
                R"("content":{"file":"slot0.bin","persist":true}}}]})");
        return L"--headless --jobs 1 --answer=yes --bench \"" +
               (dir.Path() / L"bench.json").wstring() + L"\" /A";
    };
    const auto flash = [&] {
        std::vector<std::uint8_t> bytes = test::ReadBytes(dir.Path() / L"slot0.bin");
        bytes.resize(128 * 1024, 0xFF);
        return bytes;
    };

    const ProgramRun cut = RunProgram(work, bench(true));
    EXPECT_EQ(cut.exitCode, 137u);
    const std::vector<std::uint8_t> blank = flash();
    EXPECT_TRUE(std::all_of(blank.begin(), blank.end(), [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / L"recovery" / L"03-00-0.json"));
    EXPECT_NE(test::ReadText(dir.Path() / L"events.log").find("power-cut 40000\n"),
              std::string::npos);

    const ProgramRun rerun = RunProgram(work, bench(false));
    EXPECT_EQ(rerun.exitCode, 0u) << rerun.out;
    std::vector<std::uint8_t> expected = image;
    expected.resize(128 * 1024, 0xFF);
    std::copy(old.begin() + 0x300, old.begin() + 0x400, expected.begin() + 0x300);
    std::copy(old.begin() + 0x1000, old.begin() + 0x2000, expected.begin() + 0x1000);
    EXPECT_TRUE(flash() == expected);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / L"recovery" / L"03-00-0.json"));
}

// An erase with --backup-dir into a folder with a non-ASCII name, then the restore of that
// copy: the flash file holds its old bytes again.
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

// Headless, in a folder whose name the system code page cannot hold: the settings file's
// "ini path" line names the file by its short name, which opens the same file.
TEST(ProgramRun, TheIniPathOutsideTheCodePageIsWrittenByItsShortName) {
    ASSERT_EQ(::GetACP(), 1252u) << "written for Wine's default code page";
    test::TempDir dir;
    const std::filesystem::path work = dir.Path() / L"\u97CC\u9AD4 work";
    std::filesystem::create_directories(work);
    test::WriteText(dir.Path() / L"bench.json",
                    R"({"devices":[{"location":"03:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)"
                    R"("flash":{"part":"W25X10CL"}}]})");
    test::WriteText(work / L"orvikupd.ini",
                    "[fw_update_function]\r\nerase_all_content_of_spi_flash_rom_only=1\r\n"
                    "DEV 0=1\r\n\r\n");
    const ProgramRun run = RunProgram(work, L"--headless --bench \"" +
                                                (dir.Path() / L"bench.json").wstring() + L"\" /A");
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.err.find("keeps its previous value"), std::string::npos) << run.err;
    const std::string text = test::ReadText(work / L"orvikupd.ini");
    const std::string key = "ini path=";
    ASSERT_EQ(text.rfind(key, 0), 0u) << text;
    const std::string iniPath = text.substr(key.size(), text.find("\r\n") - key.size());
    EXPECT_TRUE(std::all_of(iniPath.begin(), iniPath.end(), [](char c) {
        return c > 0 && c < 0x7F;
    })) << iniPath;
    EXPECT_TRUE(std::filesystem::equivalent(PathFromUtf8(iniPath), work / L"orvikupd.ini"))
        << iniPath;
}

} // namespace
} // namespace nimbrel
