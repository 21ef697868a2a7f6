// Loading the access library: from the program's folder or System32 only, every operation
// resolved, and nothing reachable when it cannot be used.
#include "platform/windows/WindowsVeskIo.h"
#include "WinTestSupport.h"

#include <gtest/gtest.h>

#include <array>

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

} // namespace
} // namespace nimbrel::windows_platform
