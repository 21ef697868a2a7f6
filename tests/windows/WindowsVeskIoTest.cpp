// Loading the access library: from the program's folder or System32 only, every operation
// resolved, and nothing reachable when it cannot be used.
#include "platform/windows/WindowsVeskIo.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace nimbrel::windows_platform {
namespace {

using test::BuildPath;
using test::WinTempDir;

void ExpectNothingReachable(WindowsVeskIo& io) {
    EXPECT_FALSE(io.Loaded());
    EXPECT_EQ(io.PCI_Read_BYTE(3, 0, 0, 0), 0xFF);
    EXPECT_EQ(io.MapVeskIO(0xF0001000u, kWindowLength), 0u);
    std::array<std::uint8_t, 4> buffer{};
    io.ReadMEM(0x1000, 4, buffer.data());
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
    io.WriteMEM(0x1000, 4, buffer.data());
    io.PCI_Write_Byte(3, 0, 0, 4, 6);
    io.UnmapVeskIO(0x1000, kWindowLength);
    io.UnloadVeskIODriver();
}

TEST(WindowsVeskIo, ALibraryInTheCurrentDirectoryIsNotLoaded) {
    WinTempDir dir;
    std::filesystem::copy_file(BuildPath("benchdll/veskiodll.dll"), dir.Path() / L"veskiodll.dll");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.Path());
    WindowsVeskIo io;
    io.UnloadVeskIODriver(); // harmless before a load
    io.LoadVeskIODriver();
    std::filesystem::current_path(previous);

    EXPECT_NE(io.LoadProblem().find("veskiodll.dll was not found beside the program or in "
                                    "System32"),
              std::string::npos)
        << io.LoadProblem();
    ExpectNothingReachable(io);
}

TEST(WindowsVeskIo, ALibraryWithoutTheOperationsIsNotUsed) {
    // kernel32.dll lies in System32 but exports none of the eight operations.
    WindowsVeskIo io(L"kernel32.dll");
    io.LoadVeskIODriver();
    EXPECT_EQ(io.LoadProblem(), "kernel32.dll has no operation LoadVeskIODriver");
    ExpectNothingReachable(io);
    io.LoadVeskIODriver(); // not tried again
    EXPECT_EQ(io.LoadProblem(), "kernel32.dll has no operation LoadVeskIODriver");
}

TEST(WindowsVeskIo, ALibraryOfTheOtherBitnessIsNamedWithItsProgram) {
    // Built by GCC for x86 (pe-headers.sh checks its exports): this x64 program cannot load it.
    WindowsVeskIo io(BuildPath("dll32/veskiodll.dll").wstring());
    io.LoadVeskIODriver();
    EXPECT_EQ(io.LoadProblem(), BuildPath("dll32/veskiodll.dll").string() +
                                    " is a 32-bit library (error 193): use the x86 program "
                                    "(NimbrelWin-x86) with it");
    ExpectNothingReachable(io);
}

// The names the x86 program looks each operation up by: plain, as the maker's tools decorate
// it, and as GCC exports it (the form the 32-bit test library has). x64 has no decoration.
TEST(WindowsVeskIo, ExportNamesTriedForEachOperation) {
    const struct {
        VeskExportName name;
        std::vector<std::string> x86;
    } cases[] = {
        {kLoadVeskIODriverName, {"LoadVeskIODriver", "_LoadVeskIODriver@0", "LoadVeskIODriver@0"}},
        {kUnloadVeskIODriverName,
         {"UnloadVeskIODriver", "_UnloadVeskIODriver@0", "UnloadVeskIODriver@0"}},
        {kPCI_Read_BYTEName, {"PCI_Read_BYTE", "_PCI_Read_BYTE@16", "PCI_Read_BYTE@16"}},
        {kPCI_Write_ByteName, {"PCI_Write_Byte", "_PCI_Write_Byte@20", "PCI_Write_Byte@20"}},
        {kMapVeskIOName, {"MapVeskIO", "_MapVeskIO@8", "MapVeskIO@8"}},
        {kUnmapVeskIOName, {"UnmapVeskIO", "_UnmapVeskIO@8", "UnmapVeskIO@8"}},
        {kReadMEMName, {"ReadMEM", "_ReadMEM@12", "ReadMEM@12"}},
        {kWriteMEMName, {"WriteMEM", "_WriteMEM@12", "WriteMEM@12"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExportCandidates(c.name, true), c.x86);
        EXPECT_EQ(ExportCandidates(c.name, false), std::vector<std::string>{c.x86.front()});
    }
}

} // namespace
} // namespace nimbrel::windows_platform
