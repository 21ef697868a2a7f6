// Flash contents written back to their files, and the journal of machine-level events.

#include "SimTestSupport.h"

#include <gmock/gmock.h>

namespace nimbrel::sim::test {
namespace {

using ::testing::HasSubstr;

// Checks when a simulated flash is saved to its backing file and what the bench writes to its
// journal. Each test works in its own scratch folder, builds a bench whose JSON names files in it,
// changes the flash or makes bus accesses, and then reads the files back. Saving happens when a
// register window closes, on driver unload or on an explicit Persist call, so where a Wire goes
// out of scope matters to the result. The saved image is the whole 65536-byte chip, which makes
// file size a quick sign of whether a save took place.
std::string PersistBench(const std::string& top = "") {
    return OneController(
        R"(, "flash": {"part": "W25X05CL", "content": {"file": "slot.bin", "persist": true}})",
        top);
}

// Opens a window just for this call. Opcode 0x06 (write enable) must go first in a frame of its
// own, or the chip ignores the program command. The Wire's destructor then closes the window,
// which by itself triggers a save on a persisting bench. Programming can only clear bits, so
// callers aim at erased bytes or write 0x00.
void ProgramByte(Bench& bench, std::uint32_t address, std::uint8_t value) {
    Wire wire(bench);
    wire.Op(0x06);
    wire.Program(address, {value});
}

TEST(Persist, UnloadWritesTheWholeFlashBack) {
    TempDir dir;
    WriteBytes(dir / "slot.bin", {0x01, 0x02});
    auto bench = MakeBench(PersistBench(), dir.Path());
    // Changed while no window is open: written back by the unload.
    bench->FlashMemory(0)[0x100] = 0x5A;
    EXPECT_EQ(ReadBytes(dir / "slot.bin").size(), 2u) << "nothing written before the unload";
    bench->UnloadVeskIODriver();
    const auto file = ReadBytes(dir / "slot.bin");
    ASSERT_EQ(file.size(), 65536u);
    EXPECT_EQ(file[0], 0x01);
    EXPECT_EQ(file[0x100], 0x5A);
    // Bytes beyond the two in the file load as 0xFF, the erased state, and are saved that way.
    EXPECT_EQ(file[0x101], 0xFF);
    EXPECT_TRUE(bench->FileProblems().empty());

    // The first bench is destroyed before the second one loads, so nothing is left to touch the
    // file in between.
    bench.reset();
    auto again = MakeBench(PersistBench(), dir.Path());
    EXPECT_EQ(again->FlashMemory(0)[0x100], 0x5A) << "the next run sees the update";
}

TEST(Persist, AClosedWindowWritesItsControllersFlashBack) {
    TempDir dir;
    WriteBytes(dir / "slot.bin", {0x01, 0x02});
    auto bench = MakeBench(PersistBench(), dir.Path());
    {
        // The inner scope ends the Wire, and with it the window, while the bench stays alive and
        // loaded. The save checked below therefore owes nothing to an unload.
        Wire wire(*bench);
        wire.Op(0x06);
        wire.Program(0x10, {0x5A});
        EXPECT_EQ(ReadBytes(dir / "slot.bin").size(), 2u) << "written while the window is open";
    }
    // The operation ended: the file holds what the chip holds, whatever ends the process next.
    const auto file = ReadBytes(dir / "slot.bin");
    ASSERT_EQ(file.size(), 65536u);
    EXPECT_EQ(file[0x10], 0x5A);
}

TEST(Persist, DestructionWritesBackToo) {
    TempDir dir;
    // An empty file gives a fully erased chip, so byte 7 starts as 0xFF and the 0x00 found later
    // is the programmed value.
    WriteBytes(dir / "slot.bin", {});
    {
        auto bench = MakeBench(PersistBench(), dir.Path());
        ProgramByte(*bench, 7, 0x00);
    }
    const auto file = ReadBytes(dir / "slot.bin");
    ASSERT_EQ(file.size(), 65536u);
    EXPECT_EQ(file[7], 0x00);
    EXPECT_FALSE(std::filesystem::exists(dir / "slot.bin.new"));
}

TEST(Persist, UnchangedContentsLeaveTheFileAlone) {
    TempDir dir;
    WriteBytes(dir / "slot.bin", {0x01, 0x02});
    {
        auto bench = MakeBench(PersistBench(), dir.Path());
        Wire wire(*bench);
        // Reading alone must not mark the flash as changed. Any save would grow the file from 2 to
        // 65536 bytes.
        wire.ReadFlash(0, 16);
        bench->UnloadVeskIODriver();
    }
    EXPECT_EQ(ReadBytes(dir / "slot.bin").size(), 2u);
}

TEST(Persist, WithoutPersistOrWithFileWritesOffNothingIsWritten) {
    TempDir dir;
    WriteBytes(dir / "slot.bin", {0x01});
    {
        // No persist flag here, so programming byte 0 to 0x00 changes the chip while the file
        // keeps 0x01.
        auto bench = MakeBench(
            OneController(R"(, "flash": {"part": "W25X05CL", "content": {"file": "slot.bin"}})",
                          R"("journal": "j.log",)"),
            dir.Path());
        ProgramByte(*bench, 0, 0x00);
        bench->UnloadVeskIODriver();
    }
    EXPECT_EQ(ReadBytes(dir / "slot.bin"), std::vector<std::uint8_t>{0x01});
    {
        auto bench = MakeBench(PersistBench(R"("journal": "j2.log",)"), dir.Path());
        // Has to come before ProgramByte, because closing that window would already save. The
        // switch covers the journal as well as the flash file.
        bench->SetFileWritesEnabled(false);
        ProgramByte(*bench, 0, 0x00);
        bench->UnloadVeskIODriver();
        bench->Journal("registry x");
    }
    EXPECT_EQ(ReadBytes(dir / "slot.bin"), std::vector<std::uint8_t>{0x01});
    EXPECT_FALSE(std::filesystem::exists(dir / "j2.log"));
}

TEST(Persist, FailedWriteIsReported) {
    TempDir dir;
    WriteBytes(dir / "slot.bin", {});
    auto bench = MakeBench(PersistBench(), dir.Path());
    std::filesystem::remove(dir / "slot.bin");
    // A directory that is not empty takes the file's place, so it can be neither opened for
    // writing nor replaced by a file.
    std::filesystem::create_directories(dir / "slot.bin" / "blocker");
    ProgramByte(*bench, 0, 0x00);
    bench->Persist();
    // The window closed by ProgramByte and the explicit Persist both try to save, yet one entry is
    // expected, not one per attempt.
    ASSERT_EQ(bench->FileProblems().size(), 1u);
    EXPECT_THAT(bench->FileProblems().front(), HasSubstr("slot.bin"));
    std::filesystem::remove_all(dir / "slot.bin");
    bench->Persist();
    EXPECT_EQ(ReadBytes(dir / "slot.bin").size(), 65536u) << "still dirty, written on retry";
    EXPECT_TRUE(bench->FileProblems().empty());
}

TEST(Journal, LinesInOrderAndTheStatsLine) {
    TempDir dir;
    auto bench = MakeBench(OneController("", R"("journal": "events.log",)"), dir.Path());
    bench->UnloadVeskIODriver();
    bench->LoadVeskIODriver();
    for (int i = 0; i < 3; ++i) {
        bench->PCI_Read_BYTE(3, 0, 0, i);
    }
    bench->PCI_Write_Byte(3, 0, 0, 0x04, 0x06);
    {
        // Mapping reads the BAR through ConfigByte, which does not count as a configuration read;
        // the stats line below shows just the three made in the loop.
        Wire wire(*bench);
        wire.Read8(kCfg);
        wire.Write8(kCfg, 0);
        wire.Write8(kCfg, 0);
    }
    bench->Journal("registry HKLM\\X\\Y REG_DWORD 1 ok");
    // The line break inside the text must come out as a space, since each event takes one line in
    // the file.
    bench->Journal("console devcon.exe |restart\n\"PCI\\*\"| started");
    bench->PauseMs(500);
    bench->ResetCounters(); // does not touch what the journal counts
    bench->UnloadVeskIODriver();
    // The stats fields are configuration reads, configuration writes, register reads, register
    // writes and whole milliseconds spent on bus accesses. The 500 ms pause has its own line and
    // is not part of the last field.
    EXPECT_EQ(ReadText(dir / "events.log"), "stats 0 0 0 0 0\n"
                                            "registry HKLM\\X\\Y REG_DWORD 1 ok\n"
                                            "console devcon.exe |restart \"PCI\\*\"| started\n"
                                            "pause 500\n"
                                            "stats 3 1 1 2 0\n");
}

TEST(Journal, StatsCountVirtualMillisecondsOfBusAccesses) {
    TempDir dir;
    auto bench = MakeBench(R"({"journal": "j.log", "latency": {"configReadUs": 250},
                               "devices": []})",
                           dir.Path());
    for (int i = 0; i < 9; ++i) {
        bench->PCI_Read_BYTE(0, 0, 0, 0);
    }
    bench->PauseMs(10);
    bench->UnloadVeskIODriver();
    // Nine reads at 250 us make 2250 us, which rounds down to 2. The 10 ms pause is left out, or
    // the field would be 12.
    EXPECT_EQ(ReadText(dir / "j.log"), "pause 10\nstats 9 0 0 0 2\n");
}

TEST(Journal, NoJournalNoFile) {
    TempDir dir;
    auto bench = MakeBench(R"({"devices": []})", dir.Path());
    bench->Journal("interpreter rescan");
    bench->UnloadVeskIODriver();
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

} // namespace
} // namespace nimbrel::sim::test
