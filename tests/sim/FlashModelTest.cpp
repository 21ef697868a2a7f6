// The SPI NOR flash model, driven frame by frame through a controller's SPI engine registers.

#include "SimTestSupport.h"

#include <gmock/gmock.h>

namespace nimbrel::sim::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Register accesses cost no time here, a configuration read exactly 1 us, so a test can move
// the clock by the microsecond.
std::string TimedBench(const std::string& flash) {
    // With free register accesses the frames sent through Wire leave the clock alone, so a busy
    // time can be checked to its last microsecond.
    return OneController(
        ", \"flash\": " + flash,
        R"("latency": {"configReadUs": 1, "configWriteUs": 0, "mmioReadUs": 0, "mmioWriteUs": 0},)");
}

// Whole milliseconds go through PauseMs and the rest through reads of a function the benches here
// do not have: 44999 us is a pause of 44 ms and 999 reads. The bench must charge 1 us for a
// configuration read, as TimedBench sets and the default latencies do too.
void AdvanceUs(Bench& bench, std::uint64_t us) {
    bench.PauseMs(static_cast<std::uint32_t>(us / 1000));
    for (std::uint64_t i = 0; i < us % 1000; ++i) {
        bench.PCI_Read_BYTE(0x40, 0, 0, 0);
    }
}

// Sends 0xAB with three filler bytes and reads three bytes in the same frame, so that the answer's
// repetition shows as well as its first byte.
std::vector<std::uint8_t> Signature(Wire& wire) {
    wire.Select();
    wire.Transmit({0xAB, 0x00, 0x00, 0x00});
    auto in = wire.Receive(3);
    wire.Deselect();
    return in;
}

struct IdCase {
    const char* flash;
    std::vector<std::uint8_t> jedec;
    std::vector<std::uint8_t> signature;
};

class FlashIds : public ::testing::TestWithParam<IdCase> {};

// Parts without an answer of their own repeat the middle JEDEC byte as signature: C2 20 15 gives
// 20 20 20. The 25VF512A leaves 0x9F unanswered and alternates two bytes for 0xAB instead.
// Configured answers replace both, and a part that does not answer reads as all ones.
TEST_P(FlashIds, AnswersIdentificationReads) {
    auto bench = MakeBench(WithFlash(GetParam().flash));
    Wire wire(*bench);
    EXPECT_EQ(wire.Frame({0x9F}, 3), GetParam().jedec);
    EXPECT_EQ(Signature(wire), GetParam().signature);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, FlashIds,
    ::testing::Values(
        IdCase{R"({"part": "W25X10CL"})", {0xEF, 0x30, 0x11}, {0x30, 0x30, 0x30}},
        IdCase{R"({"part": "25VF512A"})", {0xFF, 0xFF, 0xFF}, {0xBF, 0x48, 0xBF}},
        IdCase{R"({"part": "25VF040B"})", {0xBF, 0x25, 0x8D}, {0x25, 0x25, 0x25}},
        IdCase{R"({"id": "C2 20 15"})", {0xC2, 0x20, 0x15}, {0x20, 0x20, 0x20}},
        IdCase{R"({"part": "W25X10CL", "jedecAnswer": "00 00 00", "signatureAnswer": "12 34 56"})",
               {0x00, 0x00, 0x00},
               {0x12, 0x34, 0x56}},
        IdCase{R"({"part": "W25X10CL", "faults": {"noAnswer": true}})",
               {0xFF, 0xFF, 0xFF},
               {0xFF, 0xFF, 0xFF}}));

// Bit 1 of the status byte is the write enable latch, set by 0x06 and cleared by 0x04.
TEST(FlashModel, WriteEnableAndDisableDriveTheLatch) {
    auto bench = MakeBench(WithFlash(R"({"part": "W25X10CL"})"));
    Wire wire(*bench);
    EXPECT_EQ(wire.Status(), 0x00);
    wire.Op(0x06);
    EXPECT_EQ(wire.Status(), 0x02);
    wire.Op(0x04);
    EXPECT_EQ(wire.Status(), 0x00);
}

// Programming ANDs the data into the cells: 0xF0 & 0x3C = 0x30, and 0xFF changes nothing. The
// second program gives 0x30 & 0xCF = 0x00, though 0xCF itself has bits set.
TEST(FlashModel, ProgramOnlyClearsBitsAndActsAtDeselect) {
    auto bench = MakeBench(WithFlash(R"({"part": "W25X10CL", "content": {"fill": "0xF0"}})"));
    Wire wire(*bench);
    wire.Op(0x06);
    wire.Select();
    wire.Transmit({0x02, 0x00, 0x01, 0x00, 0x3C, 0xFF});
    EXPECT_EQ(bench->FlashMemory(0)[0x100], 0xF0) << "nothing happens before the deselect";
    wire.Deselect();
    // A page program takes 700 us on this part, and a read during that time would return 0xFF.
    AdvanceUs(*bench, 1000);
    EXPECT_THAT(wire.ReadFlash(0x100, 3), ElementsAre(0x30, 0xF0, 0xF0));

    wire.Op(0x06);
    wire.Program(0x100, {0xCF});
    AdvanceUs(*bench, 1000);
    EXPECT_EQ(wire.ReadFlash(0x100, 1)[0], 0x00);
}

TEST(FlashModel, ProgramWrapsInsideItsPage) {
    auto bench =
        MakeBench(WithFlash(R"({"part": "W25X10CL", "pageSize": 16, "content": "erased"})"));
    Wire wire(*bench);
    std::vector<std::uint8_t> data(8);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    wire.Op(0x06);
    wire.Program(0x2C, data); // page 0x20..0x2F: 4 bytes fit, 4 wrap to 0x20
    // FlashMemory looks at the cells without using the bus. The new content is there from the
    // deselect on, so no wait is needed even though the part is still busy.
    const auto& memory = bench->FlashMemory(0);
    EXPECT_THAT(
        std::vector<std::uint8_t>(memory.begin() + 0x20, memory.begin() + 0x30),
        ElementsAre(4, 5, 6, 7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 2, 3));
    EXPECT_EQ(memory[0x30], 0xFF);
}

// With 4-byte pages the fifth and sixth bytes wrap to 0x40 and 0x41, where 0xF1 and 0xF2 were sent
// first. The page ends as 01 02 F3 F4.
TEST(FlashModel, ProgramLongerThanAPageKeepsTheLastBytes) {
    auto bench = MakeBench(WithFlash(R"({"part": "W25X10CL", "pageSize": 4})"));
    Wire wire(*bench);
    wire.Op(0x06);
    wire.Program(0x40, {0xF1, 0xF2, 0xF3, 0xF4, 0x01, 0x02});
    const auto& memory = bench->FlashMemory(0);
    EXPECT_THAT(std::vector<std::uint8_t>(memory.begin() + 0x40, memory.begin() + 0x44),
                ElementsAre(0x01, 0x02, 0xF3, 0xF4));
}

TEST(FlashModel, AddressesWrapModuloTheRealSize) {
    auto bench = MakeBench(WithFlash(R"({"part": "W25X10CL", "sizeKB": 64})"));
    auto& memory = bench->FlashMemory(0);
    ASSERT_EQ(memory.size(), 65536u);
    // The reference gives direct access to the cells, so the pattern is set without any erase or
    // program. Its value at 0x2000 is 0x00, which tells that byte from an erased one below.
    for (std::size_t i = 0; i < memory.size(); ++i) {
        memory[i] = static_cast<std::uint8_t>(i * 7);
    }
    Wire wire(*bench);
    // 0x10005 modulo 64 KB is 5. The next read crosses the end inside one frame and goes on at
    // address 0.
    EXPECT_EQ(wire.ReadFlash(0x10005, 1)[0], memory[5]);
    EXPECT_THAT(wire.ReadFlash(0xFFFE, 4),
                ElementsAre(memory[0xFFFE], memory[0xFFFF], memory[0], memory[1]));
    wire.Op(0x06);
    wire.Program(0x30020, {0x00});
    // Without this wait the part would still be busy with the program and would refuse the next
    // write enable.
    AdvanceUs(*bench, 1000);
    EXPECT_EQ(memory[0x20], 0x00);
    wire.Op(0x06);
    // 0x11000 wraps to 0x1000. The erase covers 0x1000 to 0x1FFF and leaves 0x2000 as it was.
    wire.Addressed(0x20, 0x11000);
    EXPECT_EQ(memory[0x1000], 0xFF);
    EXPECT_EQ(memory[0x1FFF], 0xFF);
    EXPECT_EQ(memory[0x2000], static_cast<std::uint8_t>(0x2000 * 7));
}

// An opcode tried on a part. With chip set it is sent alone, otherwise with an address; erases
// tells whether the part knows it.
struct EraseCase {
    const char* part;
    std::uint8_t opcode;
    bool chip;
    bool erases;
};

class FlashErase : public ::testing::TestWithParam<EraseCase> {};

// The address 0x1234 is inside a sector, not at its start, yet the whole 4 KB from 0x1000 has to
// be erased. The content starts as zeros so that erased bytes stand out.
TEST_P(FlashErase, UsesThePartsOwnOpcodes) {
    const auto& c = GetParam();
    auto bench = MakeBench(
        WithFlash(std::string(R"({"content": {"fill": "0x00"}, "part": ")") + c.part + "\"}"));
    Wire wire(*bench);
    wire.Op(0x06);
    if (c.chip) {
        wire.Op(c.opcode);
    } else {
        wire.Addressed(c.opcode, 0x1234);
    }
    const auto& memory = bench->FlashMemory(0);
    const std::uint8_t expected = c.erases ? 0xFF : 0x00;
    EXPECT_EQ(memory[0x1000], expected);
    EXPECT_EQ(memory[0x1FFF], expected);
    EXPECT_EQ(memory[0x0FFF], c.chip ? expected : 0x00) << "the sector before stays";
    EXPECT_EQ(memory[0x2000], c.chip ? expected : 0x00) << "the sector after stays";
}

// The same opcode may erase on one part and do nothing on another: 0xC7 and 0x60 change places
// between W25X10CL and 25VF512A. M25P10 takes no sector erase here, and opcode 0x00 must not pass
// for one.
INSTANTIATE_TEST_SUITE_P(Opcodes, FlashErase,
                         ::testing::Values(EraseCase{"W25X10CL", 0x20, false, true},
                                           EraseCase{"Pm25LV010A", 0xD7, false, true},
                                           EraseCase{"Pm25LV010A", 0x20, false, false},
                                           EraseCase{"M25P10", 0x20, false, false},
                                           EraseCase{"M25P10", 0x00, false, false},
                                           EraseCase{"W25X10CL", 0xC7, true, true},
                                           EraseCase{"W25X10CL", 0x60, true, false},
                                           EraseCase{"25VF512A", 0x60, true, true},
                                           EraseCase{"25VF512A", 0xC7, true, false}));

// An erase frame is the opcode and three address bytes. One byte more and the part drops the whole
// command, even with the latch set.
TEST(FlashModel, EraseFrameWithExtraBytesIsRefused) {
    auto bench = MakeBench(WithFlash(R"({"part": "W25X10CL", "content": {"fill": "0x00"}})"));
    bench->SetCommandLog(0, true);
    Wire wire(*bench);
    wire.Op(0x06);
    wire.Frame({0x20, 0x00, 0x10, 0x00, 0x00});
    EXPECT_EQ(bench->FlashMemory(0)[0x1000], 0x00);
    ASSERT_EQ(bench->RefusedCommands(0).size(), 1u);
    EXPECT_THAT(bench->RefusedCommands(0)[0], HasSubstr("0x20 at 0x001000"));
}

// The frames to send after the write enable, and how long the last operation then keeps the part
// busy.
struct BusyCase {
    const char* name;
    const char* flash;
    std::vector<std::vector<std::uint8_t>> frames; // after a write enable
    std::uint64_t busyUs;
};

class FlashBusy : public ::testing::TestWithParam<BusyCase> {};

// Status bit 0 is busy and bit 1 the latch; they have to fall together at exactly busyUs, not a
// microsecond sooner. FlashStatus looks at the model directly, so the checks themselves take no
// time.
TEST_P(FlashBusy, BusyForItsTimeOnTheVirtualClock) {
    const auto& c = GetParam();
    auto bench = MakeBench(TimedBench(c.flash));
    Wire wire(*bench);
    wire.Op(0x06);
    for (const auto& frame : c.frames) {
        wire.Frame(frame);
    }
    EXPECT_EQ(bench->FlashStatus(0) & 0x03, 0x03) << "busy, latch still set";
    AdvanceUs(*bench, c.busyUs - 1);
    EXPECT_EQ(bench->FlashStatus(0) & 0x03, 0x03);
    AdvanceUs(*bench, 1);
    EXPECT_EQ(bench->FlashStatus(0) & 0x03, 0x00) << "done, latch cleared";
    EXPECT_EQ(wire.Status() & 0x03, 0x00);
}

// Chip erase time grows with the real size: 4 ms per KB makes 512 ms for 128 KB and 256 ms when
// sizeKB is 64. The 25VF512A needs 0x50 right before its status write, and its single-byte program
// takes 20 us instead of a page's 700.
INSTANTIATE_TEST_SUITE_P(
    Operations, FlashBusy,
    ::testing::Values(
        BusyCase{"PageProgram", R"({"part": "W25X10CL"})", {{0x02, 0, 0, 0, 0x12}}, 700},
        BusyCase{"ByteProgram", R"({"part": "25VF512A"})", {{0x02, 0, 0, 0, 0x12}}, 20},
        BusyCase{"SectorErase", R"({"part": "W25X10CL"})", {{0x20, 0, 0, 0}}, 45000},
        BusyCase{"ChipErase", R"({"part": "W25X10CL"})", {{0xC7}}, 512000},
        BusyCase{"ChipEraseRealSize", R"({"part": "W25X10CL", "sizeKB": 64})", {{0xC7}}, 256000},
        BusyCase{"StatusWrite", R"({"part": "W25X10CL"})", {{0x01, 0x00}}, 10000},
        BusyCase{"StatusWriteEwsr", R"({"part": "25VF512A"})", {{0x50}, {0x01, 0x00}}, 10000},
        BusyCase{"CustomTimes",
                 R"({"part": "W25X10CL", "timing": {"pageProgramMs": 2, "byteProgramUs": 1,
                     "sectorEraseMs": 3, "chipEraseMsPerKB": 1, "statusWriteMs": 1}})",
                 {{0x20, 0, 0, 0}},
                 3000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FlashModel, WhileBusyOnlyStatusReadsAreServed) {
    auto bench = MakeBench(TimedBench(R"({"part": "W25X10CL", "content": {"fill": "0x5A"}})"));
    bench->SetCommandLog(0, true);
    Wire wire(*bench);
    wire.Op(0x06);
    wire.Addressed(0x20, 0x8000);
    // Drops the records of the write enable and the erase, so the lists below hold only what
    // arrives while the part is busy.
    bench->ClearFlashLogs(0);
    EXPECT_THAT(wire.ReadFlash(0, 2), ElementsAre(0xFF, 0xFF));
    wire.Op(0x04);
    EXPECT_EQ(wire.Status() & 0x03, 0x03) << "write disable ignored while busy";
    ASSERT_EQ(bench->RefusedCommands(0).size(), 2u);
    EXPECT_THAT(bench->RefusedCommands(0)[0], HasSubstr("busy"));
    // A refused read is still logged with its two bytes, although both came back as 0xFF. The
    // status read is the one command accepted here.
    EXPECT_THAT(bench->FlashCommands(0),
                ElementsAre(FlashCommand{0x03, 0, 2, true}, FlashCommand{0x04, 0, 0, true},
                            FlashCommand{0x05, 0, 1, false}));
    // Nothing since the erase has moved the clock, so its full 45 ms have to pass here. Address 0
    // is outside the erased sector and still holds the fill.
    AdvanceUs(*bench, 45000);
    EXPECT_THAT(wire.ReadFlash(0, 2), ElementsAre(0x5A, 0x5A));
}

// A record holds the opcode, the address, the number of data bytes in either direction and whether
// the command was refused. Commands without an address log it as 0.
TEST(FlashModel, LogsOneCommandPerFrame) {
    auto bench = MakeBench(WithFlash(R"({"part": "W25X10CL"})"));
    bench->SetCommandLog(0, true);
    Wire wire(*bench);
    wire.Status();
    wire.ReadFlash(0x1234, 6);
    wire.Op(0x06);
    wire.Program(0x20, {1, 2, 3});
    wire.Select();
    wire.Deselect(); // an empty frame is no command
    EXPECT_THAT(bench->FlashCommands(0),
                ElementsAre(FlashCommand{0x05, 0, 1, false}, FlashCommand{0x03, 0x1234, 6, false},
                            FlashCommand{0x06, 0, 0, false}, FlashCommand{0x02, 0x20, 3, false}));
    bench->ClearFlashLogs(0);
    EXPECT_TRUE(bench->FlashCommands(0).empty());
}

// A run must not keep a record per command: the log starts off, and turning it off again
// keeps what it holds.
TEST(FlashModel, CommandLogIsOffUntilTurnedOn) {
    // One switch governs both the command list and the refusal list. Three programs are refused
    // for want of a write enable, but only the one at 0x60, sent while the log is on, leaves a
    // record.
    auto bench = MakeBench(WithFlash(R"({"part": "W25X10CL"})"));
    Wire wire(*bench);
    wire.Status();
    wire.Program(0x20, {1}); // refused: no write enable
    EXPECT_TRUE(bench->FlashCommands(0).empty());
    EXPECT_TRUE(bench->RefusedCommands(0).empty());
    bench->SetCommandLog(0, true);
    wire.Program(0x60, {3});
    bench->SetCommandLog(0, false);
    wire.Program(0x80, {4});
    EXPECT_THAT(bench->FlashCommands(0), ElementsAre(FlashCommand{0x02, 0x60, 1, true}));
    ASSERT_EQ(bench->RefusedCommands(0).size(), 1u);
    EXPECT_THAT(bench->RefusedCommands(0)[0], HasSubstr("0x02 at 0x000060: write not enabled"));
}

// The frames lead up to one refusal, which must come from the last frame and mention the given
// reason.
struct RefusalCase {
    const char* name;
    const char* flash;
    std::vector<std::vector<std::uint8_t>> frames;
    const char* reason;
};

class FlashRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Compares cells and status before and after. The refused frame must be the only refusal, so the
// frames before it have to be accepted.
TEST_P(FlashRefusal, LeavesMemoryAndStatusAlone) {
    const auto& c = GetParam();
    auto bench = MakeBench(WithFlash(c.flash));
    bench->SetCommandLog(0, true);
    const auto before = bench->FlashMemory(0);
    // Busy and latch are masked out here, while the later check masks only the latch. That check
    // therefore also demands a clear busy bit, yet allows the latch that a 0x06 in the frames may
    // have set.
    const std::uint8_t status = bench->FlashStatus(0) & 0xFC;
    Wire wire(*bench);
    for (const auto& frame : c.frames) {
        wire.Frame(frame);
    }
    EXPECT_EQ(bench->FlashMemory(0), before);
    EXPECT_EQ(bench->FlashStatus(0) & 0xFD, status) << "not busy, protection unchanged";
    ASSERT_EQ(bench->RefusedCommands(0).size(), 1u);
    EXPECT_THAT(bench->RefusedCommands(0)[0], HasSubstr(c.reason));
    EXPECT_TRUE(bench->FlashCommands(0).back().refused);
}

// Erase cases start from zeros and program cases from erased cells, so a command that slipped
// through would change the memory. For the 25VF512A the write enable alone does not open the
// status register, and a status read between 0x50 and 0x01 is enough to cancel the permission.
INSTANTIATE_TEST_SUITE_P(
    Reasons, FlashRefusal,
    ::testing::Values(
        RefusalCase{"ProgramWithoutLatch",
                    R"({"part": "W25X10CL"})",
                    {{0x02, 0, 0, 0, 0}},
                    "write not enabled"},
        RefusalCase{"EraseWithoutLatch",
                    R"({"part": "W25X10CL", "content": {"fill": 0}})",
                    {{0x20, 0, 0, 0}},
                    "write not enabled"},
        RefusalCase{"ChipEraseWithoutLatch",
                    R"({"part": "W25X10CL", "content": {"fill": 0}})",
                    {{0xC7}},
                    "write not enabled"},
        RefusalCase{"StatusWriteWithoutLatch",
                    R"({"part": "W25X10CL"})",
                    {{0x01, 0x1C}},
                    "write not enabled"},
        RefusalCase{"StatusWriteWithoutEwsr",
                    R"({"part": "25VF512A"})",
                    {{0x06}, {0x01, 0x1C}},
                    "status write not enabled"},
        RefusalCase{"EwsrNotImmediatelyBefore",
                    R"({"part": "25VF512A"})",
                    {{0x50}, {0x05}, {0x01, 0x1C}},
                    "status write not enabled"},
        RefusalCase{"LatchNeverSets",
                    R"({"part": "W25X10CL", "faults": {"latchNeverSets": true}})",
                    {{0x06}, {0x02, 0, 0, 0, 0}},
                    "write not enabled"},
        RefusalCase{"ProtectedProgram",
                    R"({"part": "W25X10CL", "protectedAtPowerUp": true})",
                    {{0x06}, {0x02, 0, 0, 0, 0}},
                    "block protected"},
        RefusalCase{"ProtectedErase",
                    R"({"part": "W25X10CL", "protectedAtPowerUp": true, "content": {"fill": 0}})",
                    {{0x06}, {0xC7}},
                    "block protected"}),
    [](const auto& info) { return std::string(info.param.name); });

// Protection shows as 0x1C, status bits 2 to 4. Writing 0x00 clears them, and the erase that
// protection would have refused then goes through.
TEST(FlashModel, ClearingTheStatusRegisterLiftsProtection) {
    auto bench = MakeBench(TimedBench(
        R"({"part": "W25X10CL", "protectedAtPowerUp": true, "content": {"fill": "0x00"}})"));
    bench->SetCommandLog(0, true);
    Wire wire(*bench);
    EXPECT_EQ(wire.Status(), 0x1C);
    wire.Op(0x06);
    wire.Frame({0x01, 0x00});
    // The status write keeps the part busy for 10 ms, and a write enable sent earlier would be
    // refused.
    AdvanceUs(*bench, 10000);
    EXPECT_EQ(wire.Status(), 0x00);
    wire.Op(0x06);
    wire.Addressed(0x20, 0);
    EXPECT_EQ(bench->FlashMemory(0)[0], 0xFF);
    EXPECT_TRUE(bench->RefusedCommands(0).empty());
}

// No 0x06 is sent: 0x50 alone is enough for a status write that follows directly. The mask leaves
// out busy and latch, so the cleared protection bits can be checked without waiting.
TEST(FlashModel, EwsrPartTakesTheStatusWriteRightAfterEnable) {
    auto bench = MakeBench(WithFlash(R"({"part": "25VF512A", "protectedAtPowerUp": true})"));
    bench->SetCommandLog(0, true);
    Wire wire(*bench);
    wire.Op(0x50);
    wire.Frame({0x01, 0x00});
    EXPECT_EQ(bench->FlashStatus(0) & 0xFC, 0x00);
    EXPECT_TRUE(bench->RefusedCommands(0).empty());
}

// The first data byte goes to the register read with 0x05 and the second to the one read with
// 0x35. Busy and latch are masked because the write may still be running.
TEST(FlashModel, TwoByteStatusWriteSetsTheSecondRegister) {
    auto bench = MakeBench(WithFlash(R"({"part": "GD25Q21B"})"));
    Wire wire(*bench);
    wire.Op(0x06);
    wire.Frame({0x01, 0x1C, 0x42});
    EXPECT_EQ(bench->FlashStatus(0) & 0xFC, 0x1C);
    EXPECT_EQ(wire.Frame({0x35}, 1)[0], 0x42);
}

// A stuck bit reads 0 whatever is done to it: 0xFF without mask 0x81 is 0x7E, both at power-up and
// after the chip erase. The other bits of the byte still program and erase normally, and the
// neighbour at 0x11 returns to 0xFF.
TEST(FlashModel, StuckBitsStayZeroThroughErases) {
    auto bench = MakeBench(WithFlash(R"({"part": "W25X10CL",
        "faults": {"stuckBits": [{"address": "0x10", "mask": "0x81"}, {"address": 4097, "mask": 1}]}})"));
    auto& memory = bench->FlashMemory(0);
    EXPECT_EQ(memory[0x10], 0x7E);
    EXPECT_EQ(memory[0x1001], 0xFE);
    Wire wire(*bench);
    wire.Op(0x06);
    wire.Program(0x10, {0x00});
    EXPECT_EQ(memory[0x10], 0x00);
    // One millisecond outlasts the 700 us program, so the next write enable is accepted.
    bench->PauseMs(1);
    wire.Op(0x06);
    wire.Op(0xC7);
    EXPECT_EQ(memory[0x10], 0x7E);
    EXPECT_EQ(memory[0x1001], 0xFE);
    EXPECT_EQ(memory[0x11], 0xFF);
}

// The first two erases go through the busy time and are not listed as refused, but leave the zeros
// in place; the third one works. A caller can notice the failure only by reading the memory back.
TEST(FlashModel, FirstErasesFailSilently) {
    auto bench = MakeBench(WithFlash(
        R"({"part": "W25X10CL", "content": {"fill": 0}, "faults": {"failFirstErases": 2}})"));
    bench->SetCommandLog(0, true);
    Wire wire(*bench);
    for (int attempt = 0; attempt < 3; ++attempt) {
        wire.Op(0x06);
        wire.Addressed(0x20, 0);
        EXPECT_EQ(bench->FlashStatus(0) & 0x01, 0x01) << "the erase runs";
        EXPECT_EQ(bench->FlashMemory(0)[0], attempt < 2 ? 0x00 : 0xFF) << attempt;
        // Longer than the 45 ms of a sector erase, so each attempt starts with an idle part that
        // takes a new write enable.
        bench->PauseMs(100);
    }
    EXPECT_TRUE(bench->RefusedCommands(0).empty());
}

// The failed program clears the latch like a successful one, so the retry needs its own write
// enable. The second program then writes 0x11.
TEST(FlashModel, FirstProgramsFailSilently) {
    auto bench =
        MakeBench(WithFlash(R"({"part": "W25X10CL", "faults": {"failFirstPrograms": 1}})"));
    Wire wire(*bench);
    wire.Op(0x06);
    wire.Program(0, {0x11});
    EXPECT_EQ(bench->FlashMemory(0)[0], 0xFF);
    bench->PauseMs(1);
    EXPECT_EQ(wire.Status() & 0x02, 0x00) << "latch cleared as after a real program";
    wire.Op(0x06);
    wire.Program(0, {0x11});
    EXPECT_EQ(bench->FlashMemory(0)[0], 0x11);
}

// Even 1000 seconds after the program the busy bit is set. The part goes on refusing commands
// other than status reads, so a caller that polls needs a time limit of its own.
TEST(FlashModel, BusyStuckNeverFinishes) {
    auto bench = MakeBench(WithFlash(R"({"part": "W25X10CL", "faults": {"busyStuck": true}})"));
    bench->SetCommandLog(0, true);
    Wire wire(*bench);
    wire.Op(0x06);
    wire.Program(0, {0x11});
    bench->PauseMs(1000000);
    EXPECT_EQ(wire.Status() & 0x01, 0x01);
    wire.Op(0x06);
    EXPECT_THAT(bench->RefusedCommands(0).back(), HasSubstr("busy"));
}

// The write enable, the status read and the program are all logged, but the part neither answers
// nor changes a cell.
TEST(FlashModel, NoAnswerPartIgnoresEverything) {
    auto bench = MakeBench(WithFlash(R"({"part": "W25X10CL", "faults": {"noAnswer": true}})"));
    bench->SetCommandLog(0, true);
    Wire wire(*bench);
    wire.Op(0x06);
    EXPECT_EQ(wire.Status(), 0xFF);
    wire.Program(0, {0x00});
    EXPECT_EQ(bench->FlashMemory(0)[0], 0xFF);
    EXPECT_EQ(bench->FlashCommands(0).size(), 3u) << "the frames still reach the wire";
}

// Without a flash the frame reads as ones, as with a part that does not answer. The difference is
// in the log: no command is recorded here, although logging is on.
TEST(FlashModel, ControllerWithoutFlashReadsAllOnes) {
    auto bench = MakeBench(OneController(""));
    bench->SetCommandLog(0, true);
    Wire wire(*bench);
    EXPECT_THAT(wire.Frame({0x9F}, 3), ElementsAre(0xFF, 0xFF, 0xFF));
    EXPECT_FALSE(bench->HasFlash(0));
    EXPECT_TRUE(bench->FlashMemory(0).empty());
    EXPECT_TRUE(bench->FlashCommands(0).empty());
}

// The file holds 3 bytes and the part 64 KB. The file does not set the memory size, and the byte
// right after its content reads as erased.
TEST(FlashModel, FileContentFillsFromAddressZero) {
    TempDir dir;
    WriteBytes(dir / "image.bin", {1, 2, 3});
    auto bench = MakeBench(WithFlash(R"({"part": "W25X05CL", "content": {"file": "image.bin"}})"),
                           dir.Path());
    const auto& memory = bench->FlashMemory(0);
    ASSERT_EQ(memory.size(), 65536u);
    EXPECT_THAT(std::vector<std::uint8_t>(memory.begin(), memory.begin() + 4),
                ElementsAreArray({1, 2, 3, 0xFF}));
}

} // namespace
} // namespace nimbrel::sim::test
