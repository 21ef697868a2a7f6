// The device tools are taken from the program's folder by full path: a device console or
// batch file of the same name in the current directory is never run.
#include "platform/windows/WindowsDeviceConsole.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace nimbrel::windows_platform {
namespace {

using test::BuildPath;
using test::ReadFileText;
using test::WinTempDir;
using test::WriteFileText;

constexpr std::string_view kRestart1 = " Restart PCI\\VEN_E1A5&C520* ";
constexpr std::string_view kRestart2 = " Restart PCI\\VEN_E1A5&C512* ";

std::filesystem::path StandIn() {
    return BuildPath("standin/devconAMD64.exe");
}

// A batch file that appends `word` to the record file, then runs the device console named
// without a path, as a batch file beside it would: the working directory decides which one.
void WriteBatch(const std::filesystem::path& folder, const std::filesystem::path& record,
                std::string_view word) {
    WriteFileText(folder / L"rescanPCI.bat", "@echo " + std::string(word) + ">>\"" +
                                                 record.string() + "\"\r\n" +
                                                 "@devconAMD64.exe rescan\r\n");
}

// Runs the test with the process's current directory in `folder`.
class InDirectory {
  public:
    explicit InDirectory(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InDirectory() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

  private:
    std::filesystem::path previous_;
};

struct ConsoleSetup {
    WinTempDir dir;
    std::filesystem::path tools = dir.Folder(L"tools \u00e4\u95dc");
    std::filesystem::path planted = dir.Folder(L"current");
    std::filesystem::path rescanRecord = dir.Path() / L"rescan.txt";
    std::ostringstream diagnostics;

    ConsoleSetup() {
        std::filesystem::copy_file(StandIn(), tools / L"devconAMD64.exe");
        std::filesystem::copy_file(StandIn(), planted / L"devconAMD64.exe");
        WriteBatch(tools, rescanRecord, "tools");
        WriteBatch(planted, rescanRecord, "planted");
    }
};

TEST(WindowsDeviceConsole, RunsTheToolsFromItsFolderAndNotTheCurrentDirectory) {
    ConsoleSetup setup;
    InDirectory in(setup.planted);
    WindowsDeviceConsole console(setup.diagnostics, setup.tools.wstring());

    // The caller's file text names the current directory: only the tool's name is taken.
    const std::string file = setup.planted.string() + ".\\devconAMD64.exe";
    for (const std::string_view parameters : {kRestart1, kRestart2}) {
        const ToolProcess process = console.Launch(file, parameters);
        ASSERT_NE(process, 0u) << setup.diagnostics.str();
        console.Wait(process, 600000);
    }
    console.RunInterpreter("rescanPCI.bat");

    // The batch file's own call ran in the tools' folder too, not the planted tool.
    EXPECT_EQ(ReadFileText(setup.tools / L"calls.txt"),
              std::string(kRestart1) + "\n" + std::string(kRestart2) + "\n rescan\n");
    EXPECT_FALSE(std::filesystem::exists(setup.planted / L"calls.txt"));
    EXPECT_EQ(ReadFileText(setup.rescanRecord), "tools\r\n");
    EXPECT_EQ(setup.diagnostics.str(), "");
}

TEST(WindowsDeviceConsole, MissingToolsAreFailedLaunchesAndSaidSo) {
    ConsoleSetup setup;
    InDirectory in(setup.planted);
    const std::filesystem::path empty = setup.dir.Folder(L"empty");
    WindowsDeviceConsole console(setup.diagnostics, empty.wstring());

    EXPECT_EQ(console.Launch("devconAMD64.exe", kRestart1), 0u);
    console.Wait(0, 600000); // returns at once
    console.RunInterpreter("rescanPCI.bat");

    EXPECT_FALSE(std::filesystem::exists(setup.planted / L"calls.txt"));
    EXPECT_FALSE(std::filesystem::exists(setup.rescanRecord));
    const std::string said = setup.diagnostics.str();
    EXPECT_NE(said.find("devconAMD64.exe is missing, not started"), std::string::npos) << said;
    EXPECT_NE(said.find("rescanPCI.bat is missing, not run"), std::string::npos) << said;
}

TEST(WindowsDeviceConsole, OnlyTheKnownToolsAreStarted) {
    ConsoleSetup setup;
    WindowsDeviceConsole console(setup.diagnostics, setup.tools.wstring());
    std::filesystem::copy_file(StandIn(), setup.tools / L"other.exe");

    EXPECT_EQ(console.Launch((setup.tools / L"other.exe").string(), kRestart1), 0u);
    console.RunInterpreter("other.bat");
    console.RunInterpreter("rescanPCI.bat & other.bat");

    EXPECT_FALSE(std::filesystem::exists(setup.tools / L"calls.txt"));
    EXPECT_FALSE(std::filesystem::exists(setup.rescanRecord));
    const std::string said = setup.diagnostics.str();
    EXPECT_NE(said.find("not a device tool, not started"), std::string::npos) << said;
    EXPECT_NE(said.find("other.bat: not a device command, not run"), std::string::npos) << said;
}

TEST(WindowsDeviceConsole, AFinishedProcessIsWaitedForAgainAtOnce) {
    ConsoleSetup setup;
    WindowsDeviceConsole console(setup.diagnostics, setup.tools.wstring());
    const ToolProcess first = console.Launch("devconAMD64.exe", kRestart1);
    ASSERT_NE(first, 0u);
    console.Wait(first, 600000);
    console.Wait(first, 600000); // the caller waits on the same process after a failed launch
    const ToolProcess second = console.Launch("devconAMD64.exe", kRestart2);
    EXPECT_NE(second, first);
    console.Wait(second, 600000);
    console.Wait(first, 600000); // forgotten once ended: returns at once
    EXPECT_EQ(ReadFileText(setup.tools / L"calls.txt"),
              std::string(kRestart1) + "\n" + std::string(kRestart2) + "\n");
}

} // namespace
} // namespace nimbrel::windows_platform
