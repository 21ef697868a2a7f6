// The built program with its real backends under Wine: the access library taken from the
// program's folder (a bench-backed test build of it), never from the current directory, and
// the device tools run from the program's folder.
#include "FakeDevices.h"
#include "WinTestSupport.h"
#include "image/ImageBuilder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <setupapi.h>

namespace nimbrel::test {
namespace {

// Runs the built executable in throwaway folders and judges it from outside: exit code, output,
// flash files, registry values and the records its helpers leave. A Machine lays out the folders,
// PutLibrary decides where the DLL lies, and Run starts the program with the work folder as
// current directory. The DLL finds the bench through an environment variable and writes flash back
// when its driver is unloaded, so Flash shows a result only after a run has ended. The "/P" tests
// put no DLL in place: one registers devices through SetupAPI, the other watches which copies of
// the tools are started.
constexpr std::string_view kBench =
    R"({"devices":[)"
    R"({"location":"03:00.0","vendorId":"0xE1A5","deviceId":"0xC512","configVersion":"fromFlash",)"
    R"("flash":{"part":"W25X10CL","content":{"file":"slot0.bin","persist":true}}},)"
    R"({"location":"04:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)"
    R"("flash":{"part":"W25X10CL","content":{"file":"slot1.bin","persist":true},)"
    R"("faults":{"failFirstErases":1}}}]})";

// The image is named without a folder, so it is found only because Run makes the work folder,
// where Machine puts fw.bin, the current directory.
constexpr std::string_view kSettings = "[fw_update_function]\r\nload_fw=fw.bin\r\n"
                                       "update_orvik_spi_flash_rom=1\r\n"
                                       "don't_update_customer_configuration_table=1\r\n"
                                       "don't_update_firmware_record_table=0\r\n"
                                       "DEV 0=1\r\nDEV 1=1\r\n\r\n";

// Tests call this again with a slot's seed to get its starting content instead of keeping a copy,
// so equal seeds must give equal bytes.
std::string ImageText(std::uint32_t seed) {
    ImageRecipe recipe;
    recipe.seed = seed;
    // The seed, cut to eight bits, is also the last version byte: 7 for the new image, 1 and 2 for
    // the old ones, so their versions differ too.
    recipe.version = {0x12, 0x34, 0x56, 0x00, 0x01, static_cast<std::uint8_t>(seed)};
    const std::vector<std::uint8_t> image = BuildFirmwareImage(recipe);
    return {image.begin(), image.end()};
}

// A machine: the program (and what lies beside it), the current directory with settings and
// image, and the bench with its flash files.
struct Machine {
    // Must stay the first member: the three paths below are initialised from it, in order of
    // declaration.
    WinTempDir dir;
    std::filesystem::path program = dir.Folder(L"program");
    std::filesystem::path work = dir.Folder(L"work");
    std::filesystem::path bench = dir.Folder(L"bench");

    Machine() {
        std::filesystem::copy_file(BuildPath("NimbrelWin.exe"), program / L"NimbrelWin.exe");
        WriteFileText(work / L"orvikupd.ini", kSettings);
        WriteFileText(work / L"fw.bin", ImageText(7));
        WriteFileText(bench / L"bench.json", kBench);
        WriteFileText(bench / L"slot0.bin", ImageText(1));
        WriteFileText(bench / L"slot1.bin", ImageText(2));
    }
    void PutLibrary(const std::filesystem::path& folder) const {
        std::filesystem::copy_file(BuildPath("benchdll/veskiodll.dll"), folder / L"veskiodll.dll");
    }
    ProgramRun Run(std::wstring_view arguments, bool oneStream = false) const {
        return RunProgram(program / L"NimbrelWin.exe", arguments, work,
                          {{L"NIMBREL_TEST_BENCH", (bench / L"bench.json").wstring()}}, oneStream);
    }
    std::string Flash(int slot) const {
        return ReadFileText(bench / (L"slot" + std::to_wstring(slot) + L".bin"));
    }
};

TEST(WindowsProgram, AutomaticUpdateThroughTheLibraryMatchesTheBenchRun) {
    Machine viaLibrary;
    viaLibrary.PutLibrary(viaLibrary.program);
    // The bench makes the first erase of the second controller fail, so this comparison also
    // covers how the program copes with a failed erase on both paths.
    const ProgramRun library = viaLibrary.Run(L"--headless --answer=no /A");

    Machine viaBench;
    const std::wstring benchFile = (viaBench.bench / L"bench.json").wstring();
    // This machine gets no library, so the result can come only from the bench named on the
    // command line.
    const ProgramRun bench =
        viaBench.Run(L"--headless --answer=no --bench \"" + benchFile + L"\" /A");

    EXPECT_EQ(library.exitCode, bench.exitCode);
    EXPECT_EQ(library.out, bench.out);
    EXPECT_EQ(library.err.find("no hardware access"), std::string::npos) << library.err;
    // Both controllers were found and updated through the library.
    const std::string pass = "Update SPI flash ROM pass.";
    const std::size_t first = library.out.find(pass);
    // Must stop the test here: npos + 1 wraps to 0, and the search below would then start at the
    // beginning.
    ASSERT_NE(first, std::string::npos) << library.out;
    // Starting one past the first hit demands a second one, for the second controller.
    EXPECT_NE(library.out.find(pass, first + 1), std::string::npos) << library.out;
    for (const int slot : {0, 1}) {
        // Slot 0 began with seed 1 and slot 1 with seed 2. Without this check, two runs that both
        // wrote nothing would pass the comparison below.
        EXPECT_NE(viaLibrary.Flash(slot), ImageText(static_cast<std::uint32_t>(slot + 1)));
        EXPECT_EQ(viaLibrary.Flash(slot), viaBench.Flash(slot)) << "slot " << slot;
    }
}

TEST(WindowsProgram, ALibraryInTheCurrentDirectoryFindsNoController) {
    Machine machine;
    machine.PutLibrary(machine.work);
    const ProgramRun run = machine.Run(L"--headless --answer=no /A");

    const std::string said = "nimbrelwin: no hardware access: veskiodll.dll was not found beside "
                             "the program or in System32";
    EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    // The first and the last occurrence coincide only when the message appears exactly once.
    EXPECT_EQ(run.err.find(said), run.err.rfind(said)) << "said once";
    EXPECT_EQ(run.out.find("Update SPI flash ROM"), std::string::npos) << run.out;
    EXPECT_EQ(machine.Flash(0), ImageText(1));
    EXPECT_EQ(machine.Flash(1), ImageText(2));
}

// Headless, the reason is said at once: before the scan notice and its wait, not after the run.
TEST(WindowsProgram, TheLibraryReasonComesBeforeTheScanNotice) {
    Machine machine;
    const ProgramRun run = machine.Run(L"--headless --answer=no /A", true);
    const std::size_t reason = run.out.find(
        "nimbrelwin: no hardware access: veskiodll.dll was not found beside the program or in "
        "System32");
    const std::size_t notice = run.out.find("[nimbreltool] Please wait");
    ASSERT_NE(reason, std::string::npos) << run.out;
    ASSERT_NE(notice, std::string::npos) << run.out;
    EXPECT_LT(reason, notice) << run.out;
    EXPECT_EQ(run.out.find("no hardware access", notice), std::string::npos) << "said once";
    EXPECT_EQ(run.exitCode, 2u);
}

// Start-up unloads the library's driver before it loads it, and "/O" unloads it again.
TEST(WindowsProgram, StartUpUnloadsTheDriverBeforeLoadingIt) {
    Machine machine;
    machine.PutLibrary(machine.program);
    // Kept apart from the program and work folders. The DLL appends to it, so it shows the order
    // of calls across the whole run.
    const std::filesystem::path calls = machine.dir.Path() / L"library-calls.txt";
    // Calls RunProgram directly because Run passes only the bench variable.
    const ProgramRun run =
        RunProgram(machine.program / L"NimbrelWin.exe", L"--headless /O", machine.work,
                   {{L"NIMBREL_TEST_BENCH", (machine.bench / L"bench.json").wstring()},
                    {L"NIMBREL_TEST_CALLS", calls.wstring()}});
    EXPECT_EQ(run.exitCode, 18u) << run.err;
    // The first unload comes before any bench is loaded; the DLL records it all the same and
    // reports success. It writes in binary mode, so the lines end in a bare line feed.
    EXPECT_EQ(ReadFileText(calls), "unload\nload\nunload\n");
    // 26 bytes for each of the two controllers on the bench.
    EXPECT_EQ(ReadFileText(machine.work / L"VeskVersion.txt").size(), 2u * 26u); // both found
}

// The value "/P" left for a device, or nullopt when there is none.
std::optional<DWORD> StorPortValue(const std::wstring& id) {
    const std::wstring key =
        L"SYSTEM\\CurrentControlSet\\Enum\\" + id + L"\\Device Parameters\\StorPort";
    DWORD value = 0;
    DWORD size = sizeof value;
    // Only a DWORD is accepted. A missing key, a missing value, another type or a refused read all
    // end as nullopt.
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"DisableRuntimePowerManagement",
                       RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return value;
}

// "/P" through SetupAPI and the registry: a device of each pair gets the value 1 under its
// own key, a device of neither pair nothing.
TEST(WindowsProgram, UnattendedDisableWritesTheValueOfEachMatchingDevice) {
    const std::wstring pair1 = L"PCI\\VEN_E1A5&DEV_C550&SUBSYS_00000000&REV_01\\NIMBRELTEST&1";
    const std::wstring pair2 = L"PCI\\VEN_1B21&DEV_0612&SUBSYS_B7E4D3C0&REV_02\\NIMBRELTEST&2";
    // Shares its vendor with the first pair, so a match on the vendor alone would wrongly write to
    // it.
    const std::wstring other = L"PCI\\VEN_E1A5&DEV_C520&SUBSYS_00000000&REV_01\\NIMBRELTEST&3";
    Machine machine;
    // Must outlive the registry checks below, since its destructor removes the devices.
    const FakeDevices devices({pair1, pair2, other});
    // Rules out a value left by an earlier run, which would make the checks below pass without any
    // write.
    ASSERT_FALSE(StorPortValue(pair1).has_value());

    const ProgramRun run = machine.Run(L"--headless /P");

    EXPECT_EQ(run.out, "PASS");
    // This is -1 seen as an unsigned 32-bit exit code.
    EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
    EXPECT_EQ(StorPortValue(pair1), std::optional<DWORD>(1));
    EXPECT_EQ(StorPortValue(pair2), std::optional<DWORD>(1));
    EXPECT_FALSE(StorPortValue(other).has_value());
}

TEST(WindowsProgram, UnattendedDisableRunsTheToolsBesideTheProgram) {
    Machine machine;
    // Shared by both batch files and outside both folders, so the word in it tells which copy ran.
    const std::filesystem::path record = machine.dir.Path() / L"rescan.txt";
    for (const auto& [folder, word] :
         {std::pair{machine.program, "program"}, std::pair{machine.work, "current"}}) {
        std::filesystem::copy_file(BuildPath("standin/devconAMD64.exe"),
                                   folder / L"devconAMD64.exe");
        // No space stands before ">>", because echo would write it too and the exact comparison
        // below would fail.
        WriteFileText(folder / L"rescanPCI.bat",
                      std::string("@echo ") + word + ">>\"" + record.string() + "\"\r\n");
    }
    const ProgramRun run = machine.Run(L"--headless /P");

    EXPECT_EQ(ReadFileText(machine.program / L"calls.txt"),
              " Restart PCI\\VEN_E1A5&C520* \n Restart PCI\\VEN_E1A5&C512* \n");
    EXPECT_FALSE(std::filesystem::exists(machine.work / L"calls.txt"));
    // A single line shows that the batch file ran once and that the copy in the current directory
    // did not run.
    EXPECT_EQ(ReadFileText(record), "program\r\n");
    // No device of the pairs is present, so nothing is written and the switch passes.
    EXPECT_EQ(run.out, "PASS");
    EXPECT_EQ(run.exitCode, 0xFFFFFFFFu);
}

} // namespace
} // namespace nimbrel::test
