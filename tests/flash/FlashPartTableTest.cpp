// The supported parts and their opcode sets written out here on their own, from the parts'
// data as listed for this tool, not from the product table: a wrong ID, size, page, opcode
// set or status flag in any row fails here, and every row is found on a bench chip that
// answers only its ID bytes.
#include "flash/FlashOps.h"
#include "flash/FlashPart.h"
#include "flash/FlashSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

using test::FramesWithoutStatusPolls;
using test::OpenFlash;

// One expected table row, kept in a type of its own so that the list does not depend on the layout
// of FlashPart.
struct ListedPart {
    // Index of the row in kFlashParts. It is stored, not counted, so that a test given a single
    // row can still find and name its counterpart.
    int row;
    std::array<std::uint8_t, 3> id;
    const char* name;
    std::uint16_t sizeKB;
    // Index into kListedSets, and into kFlashCommandSets, which must have the same order.
    std::uint8_t commandSet;
    // Number of zero bytes that follow the status write opcode when the status is cleared, 1 or 2.
    std::uint8_t statusWriteLength;
    // Nonzero if the status write is enabled by the set's enableWriteStatus opcode and not by
    // writeEnable.
    std::uint8_t needsEwsr;
    // The most bytes one program command carries. Parts with a value of 1 are programmed with one
    // command per byte.
    std::uint16_t pageSize;
};

// clang-format off
// row, ID bytes, name, KB, opcode set, status write length, EWSR, page
constexpr ListedPart kListed[] = {
    {0, {0x37, 0x30, 0x10}, "A25L512", 64, 0, 1, 0, 256},
    {1, {0x37, 0x30, 0x11}, "A25L010", 128, 0, 1, 0, 256},
    {2, {0x37, 0x30, 0x12}, "A25L020", 256, 0, 1, 0, 256},
    {3, {0x37, 0x30, 0x13}, "A25L040", 512, 0, 1, 0, 256},
    {4, {0x1F, 0x65, 0x00}, "AT25F512B", 64, 0, 1, 0, 256},
    {5, {0x1C, 0x31, 0x10}, "EN25F05", 64, 0, 1, 0, 256},
    {6, {0x1C, 0x31, 0x11}, "EN25F10", 128, 0, 1, 0, 256},
    {7, {0x1C, 0x31, 0x12}, "EN25F20", 256, 0, 1, 0, 256},
    {8, {0x1C, 0x31, 0x13}, "EN25F40", 512, 0, 1, 0, 256},
    {9, {0xC2, 0x20, 0x10}, "MX25L512E", 64, 0, 1, 0, 256},
    {10, {0xC2, 0x20, 0x11}, "MX25L1006E", 128, 0, 1, 0, 256},
    {11, {0xC2, 0x20, 0x12}, "MX25L2006E", 256, 0, 1, 0, 256},
    {12, {0xC2, 0x20, 0x13}, "MX25L4006E", 512, 0, 1, 0, 256},
    {13, {0xBF, 0x48, 0xBF}, "25VF512A", 64, 4, 1, 1, 1},
    {14, {0xBF, 0x49, 0xBF}, "25VF010A", 128, 3, 1, 1, 1},
    {15, {0xBF, 0x25, 0x8C}, "25VF020B", 256, 6, 2, 1, 1},
    {16, {0xBF, 0x25, 0x8D}, "25VF040B", 512, 3, 1, 1, 1},
    {17, {0xBF, 0x43, 0xBF}, "25VF020", 256, 4, 1, 1, 1},
    {18, {0x7F, 0x9D, 0x20}, "Pm25LD512C", 64, 0, 1, 0, 256},
    {19, {0x7F, 0x9D, 0x21}, "Pm25LD010C", 128, 0, 1, 0, 256},
    {20, {0x7F, 0x9D, 0x22}, "Pm25LD020C", 256, 0, 1, 0, 256},
    {21, {0x9D, 0x7B, 0x7F}, "Pm25LV512A", 64, 1, 1, 0, 256},
    {22, {0x7F, 0x9D, 0x7C}, "Pm25LV010A", 128, 1, 1, 0, 256},
    {23, {0x7F, 0x9D, 0x7D}, "Pm25LV020A", 256, 1, 1, 0, 256},
    {24, {0x7F, 0x9D, 0x7E}, "Pm25LV040", 512, 1, 1, 0, 256},
    {25, {0xEF, 0x30, 0x10}, "W25X05CL", 64, 2, 1, 0, 256},
    {26, {0xEF, 0x30, 0x11}, "W25X10CL", 128, 2, 1, 0, 256},
    {27, {0xEF, 0x30, 0x12}, "W25X20CL", 256, 2, 1, 0, 256},
    {28, {0xEF, 0x30, 0x13}, "W25X40CL", 512, 2, 1, 0, 256},
    {29, {0xC8, 0x40, 0x10}, "GD25D05", 64, 0, 1, 0, 256},
    {30, {0xC8, 0x40, 0x11}, "GD25D10", 128, 0, 1, 0, 256},
    {31, {0xC8, 0x40, 0x12}, "GD25D20", 256, 0, 1, 0, 256},
    {32, {0xC8, 0x40, 0x13}, "GD25D40", 512, 0, 1, 0, 256},
    {33, {0xC2, 0x22, 0x10}, "MX25L5121E", 64, 0, 1, 0, 32},
    {34, {0xC2, 0x22, 0x11}, "MX25L1021E", 128, 0, 1, 0, 32},
    {35, {0x8C, 0x30, 0x10}, "F25L05PA", 64, 0, 1, 0, 256},
    {36, {0x8C, 0x30, 0x11}, "F25L01PA", 128, 0, 1, 0, 256},
    {37, {0x8C, 0x30, 0x12}, "F25L02PA", 256, 0, 1, 0, 256},
    {38, {0x8C, 0x30, 0x13}, "F25L04PA", 512, 0, 1, 0, 256},
    {39, {0x20, 0x20, 0x10}, "M25P05", 64, 7, 1, 0, 256},
    {40, {0x20, 0x20, 0x11}, "M25P10", 128, 7, 1, 0, 256},
    {41, {0x20, 0x80, 0x11}, "M25PE10", 128, 7, 1, 0, 256},
    {42, {0x20, 0x20, 0x12}, "M25P20", 256, 7, 1, 0, 256},
    {43, {0x20, 0x80, 0x12}, "M25PE20S", 256, 7, 1, 0, 256},
    {44, {0x20, 0x20, 0x13}, "M25P40", 512, 7, 1, 0, 256},
    {45, {0x20, 0x80, 0x13}, "M25PE40", 512, 0, 1, 0, 256},
    {46, {0x1F, 0x43, 0x00}, "AT25DF021", 256, 0, 1, 0, 256},
    {47, {0x1F, 0x44, 0x01}, "AT25DF021A", 512, 0, 1, 0, 256},
    {48, {0xC8, 0x41, 0x12}, "GD25Q21B", 256, 5, 2, 0, 256},
    {49, {0x1C, 0x20, 0x10}, "EN25P05", 512, 7, 1, 0, 256},
    {50, {0x68, 0x40, 0x10}, "BY25D05", 64, 0, 1, 0, 256},
    {51, {0x68, 0x40, 0x11}, "BY25D10", 128, 0, 1, 0, 256},
    {52, {0x68, 0x40, 0x12}, "BY25D20", 256, 0, 1, 0, 256},
    {53, {0x68, 0x40, 0x13}, "BY25D40", 512, 0, 1, 0, 256},
    {54, {0xC8, 0x64, 0x10}, "GD25WD05", 64, 0, 1, 0, 256},
    {55, {0xC8, 0x64, 0x11}, "GD25WD10", 128, 0, 1, 0, 256},
    {56, {0xC8, 0x64, 0x12}, "GD25WD20", 256, 0, 1, 0, 256},
    {57, {0xC8, 0x64, 0x13}, "GD25WD40", 512, 0, 1, 0, 256},
    {58, {0x9D, 0x40, 0x10}, "IS25LQ512", 64, 0, 1, 0, 256},
    {59, {0x9D, 0x40, 0x11}, "IS25LQ010", 128, 0, 1, 0, 256},
    {60, {0x9D, 0x40, 0x12}, "IS25LQ020", 256, 0, 1, 0, 256},
    {61, {0x9D, 0x40, 0x13}, "IS25LQ040", 512, 0, 1, 0, 256},
    {62, {0xC2, 0x23, 0x10}, "MX25L512F", 64, 0, 1, 0, 256},
    {63, {0xC2, 0x23, 0x11}, "MX25V1035F", 128, 0, 1, 0, 256},
    {64, {0xC2, 0x23, 0x12}, "MX25V2035F", 256, 0, 1, 0, 256},
    {65, {0xC2, 0x23, 0x13}, "MX25V4035F", 512, 0, 1, 0, 256},
    {66, {0x85, 0x60, 0x10}, "P25Q05H", 64, 0, 1, 0, 256},
    {67, {0x85, 0x40, 0x10}, "P25Q06H", 64, 0, 1, 0, 256},
    {68, {0x85, 0x60, 0x11}, "P25Q10H", 128, 0, 1, 0, 256},
    {69, {0x85, 0x40, 0x11}, "P25Q11H", 128, 0, 1, 0, 256},
    {70, {0x85, 0x60, 0x12}, "P25Q20H", 256, 0, 1, 0, 256},
    {71, {0x85, 0x40, 0x12}, "P25Q21H", 256, 0, 1, 0, 256},
    {72, {0x85, 0x60, 0x13}, "P25Q40H", 512, 0, 1, 0, 256},
    {73, {0xEF, 0x40, 0x12}, "W25Q20CL", 256, 2, 1, 0, 256},
    {74, {0xEF, 0x40, 0x13}, "W25Q40CL", 512, 2, 1, 0, 256},
};

// writeEnable, writeDisable, readStatus, readStatus2, writeStatus, enableWriteStatus, read,
// fastRead, chipErase, sectorErase, pageProgram, autoIncrementProgram
constexpr std::array<std::uint8_t, 12> kListedSets[] = {
    {0x06, 0x04, 0x05, 0x00, 0x01, 0x00, 0x03, 0x0B, 0xC7, 0x20, 0x02, 0x00},
    {0x06, 0x04, 0x05, 0x00, 0x01, 0x00, 0x03, 0x0B, 0xC7, 0xD7, 0x02, 0x00},
    {0x06, 0x04, 0x05, 0x00, 0x01, 0x00, 0x03, 0x0B, 0xC7, 0x20, 0x02, 0x00},
    {0x06, 0x04, 0x05, 0x00, 0x01, 0x50, 0x03, 0x0B, 0xC7, 0x20, 0x02, 0xAF},
    {0x06, 0x04, 0x05, 0x00, 0x01, 0x50, 0x03, 0x00, 0x60, 0x20, 0x02, 0xAF},
    {0x06, 0x04, 0x05, 0x35, 0x01, 0x00, 0x03, 0x0B, 0xC7, 0x20, 0x02, 0x00},
    {0x06, 0x04, 0x05, 0x35, 0x01, 0x50, 0x03, 0x0B, 0xC7, 0x20, 0x02, 0xAF},
    {0x06, 0x04, 0x05, 0x00, 0x01, 0x00, 0x03, 0x0B, 0xC7, 0x00, 0x02, 0x00},
};
// clang-format on

std::array<std::uint8_t, 12> Opcodes(const FlashCommandSet& s) {
    // The order must match the columns of kListedSets, because the arrays are compared whole and
    // the update test picks opcodes by position: 0 write enable, 5 enable write status, 6 read, 8
    // chip erase, 10 page program.
    return {s.writeEnable, s.writeDisable,      s.readStatus,  s.readStatus2,
            s.writeStatus, s.enableWriteStatus, s.read,        s.fastRead,
            s.chipErase,   s.sectorErase,       s.pageProgram, s.autoIncrementProgram};
}

// Three hex pairs such as "EF 30 11" need 8 characters and a terminator, which fits the 12 bytes.
// The text serves failure messages and also the bench description, so its format has to stay one
// the bench can parse.
std::string IdText(const std::array<std::uint8_t, 3>& id) {
    char text[12];
    std::snprintf(text, sizeof text, "%02X %02X %02X", id[0], id[1], id[2]);
    return text;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ListedPart. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const ListedPart& part, std::ostream* out) {
    *out << "row " << part.row << " " << part.name;
}

// Field by field, so a failure names the row and the field.
void ExpectRowAsListed(const FlashPart& part, const ListedPart& want) {
    // Adds the row to each failure below. The expectations do not stop at the first mismatch, so
    // one run shows all the wrong fields of a row.
    SCOPED_TRACE(std::string("row ") + std::to_string(want.row) + " " + want.name);
    // Compared as text so that a mismatch is shown in hex.
    EXPECT_EQ(IdText(part.jedecId), IdText(want.id));
    EXPECT_EQ(part.Name(), want.name);
    EXPECT_EQ(part.sizeKB, want.sizeKB);
    EXPECT_EQ(part.commandSet, want.commandSet);
    EXPECT_EQ(part.statusWriteLength, want.statusWriteLength);
    EXPECT_EQ(part.needsEwsr, want.needsEwsr);
    EXPECT_EQ(part.pageSize, want.pageSize);
    // Both time limits are the same in each row, so they are fixed here and are not columns of the
    // list.
    EXPECT_EQ(part.busyTimeoutMs, 1000);
    EXPECT_EQ(part.chipEraseTimeoutMs, 20000);
    // NUL-padded to the end.
    EXPECT_TRUE(std::all_of(part.name.begin() + static_cast<std::ptrdiff_t>(part.Name().size()),
                            part.name.end(), [](char c) { return c == '\0'; }));
}

TEST(FlashPartTable, EveryRowAsListedInListedOrder) {
    // Stops the test on a size mismatch, because the loop indexes both tables with the same i and
    // would run past the end of a shorter list.
    ASSERT_EQ(kFlashParts.size(), std::size(kListed));
    for (std::size_t i = 0; i < kFlashParts.size(); ++i) {
        // The lookup test uses the row field as an index into kFlashParts, so the list has to
        // number its rows 0, 1, 2 and so on without a gap.
        ASSERT_EQ(kListed[i].row, static_cast<int>(i));
        ExpectRowAsListed(kFlashParts[i], kListed[i]);
    }
}

// Sets 0 and 2 hold the same twelve opcodes, so swapping those two would not show here; which set
// a part refers to is checked through its commandSet number in the row comparison.
TEST(FlashPartTable, EveryOpcodeSetAsListed) {
    ASSERT_EQ(kFlashCommandSets.size(), std::size(kListedSets));
    for (std::size_t i = 0; i < kFlashCommandSets.size(); ++i) {
        EXPECT_EQ(Opcodes(kFlashCommandSets[i]), kListedSets[i]) << "opcode set " << i;
    }
}

// A lookup returns a single row, so two rows with the same ID bytes or name would leave one of
// them out of reach. Inserting into a set reports a duplicate through a false second.
TEST(FlashPartTable, NoTwoRowsShareIdBytesOrName) {
    std::set<std::array<std::uint8_t, 3>> ids;
    std::set<std::string> names;
    for (const FlashPart& part : kFlashParts) {
        EXPECT_TRUE(ids.insert(part.jedecId).second) << IdText(part.jedecId);
        EXPECT_TRUE(names.insert(std::string(part.Name())).second) << part.Name();
    }
}

// Addresses are compared, not contents, so the result has to be the table's own entry at the
// listed index.
TEST(FlashPartTable, LookupsFindTheListedRow) {
    for (const ListedPart& want : kListed) {
        EXPECT_EQ(FindFlashPartById(want.id), &kFlashParts[want.row]) << want.name;
        EXPECT_EQ(FindFlashPartByName(want.name), &kFlashParts[want.row]) << want.name;
    }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and requires each
// name to be unique. The row number keeps names apart even if two part names became equal after
// the replacement; row 26 becomes Row26_W25X10CL.
std::string PartTestName(const ::testing::TestParamInfo<ListedPart>& info) {
    std::string name = info.param.name;
    // The cast matters because isalnum is undefined for a negative char.
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '_');
    return "Row" + std::to_string(info.param.row) + "_" + name;
}

// The bench chip is given only the listed ID bytes and size (it answers as an unlisted part
// would, with the BF-device-BF parts answering the signature read), so what detection fills
// in comes from the product table alone.
class DetectListedPartTest : public ::testing::TestWithParam<ListedPart> {};

TEST_P(DetectListedPartTest, BenchChipWithTheListedIdIsThatRow) {
    const ListedPart& want = GetParam();
    // For row 26 this builds {"id":"EF 30 11","sizeKB":128}. The name is left out, so the bench
    // cannot supply any other detail of the part.
    OpenFlash f(R"({"id":")" + IdText(want.id) + R"(","sizeKB":)" + std::to_string(want.sizeKB) +
                "}");
    ASSERT_TRUE(f.Loaded());
    // Opened without detection so that the explicit call below is the one under test and its
    // result can be checked.
    ASSERT_TRUE(f.Open(false));
    ASSERT_TRUE(DetectFlashPart(f.hw(), f.device()));
    EXPECT_TRUE(f.device().known);
    ExpectRowAsListed(f.device().part, want);
    f.Finish();
    f.ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Rows, DetectListedPartTest, ::testing::ValuesIn(kListed), PartTestName);

// One erase, program and verify on a part of each opcode set, the part protected at power-up
// and holding zeros: the opcodes on the wire are the listed ones for that set.
class UpdateEachOpcodeSetTest : public ::testing::TestWithParam<ListedPart> {};

// Bytes rise by 7 from 1: 1, 8, 15 and so on. As 7 is odd, any 256 successive bytes are all
// different, so a shift within a page shows up in the comparison.
std::vector<std::uint8_t> Pattern(std::uint32_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return v;
}

// Takes one part through a whole update and then looks at it from three sides: the memory
// contents, the raw wire frames around the status clear, and the list of flash commands.
TEST_P(UpdateEachOpcodeSetTest, ErasesProgramsAndVerifiesWithTheListedOpcodes) {
    const ListedPart& want = GetParam();
    // Expected opcodes come from the list in this file, not from the device's own set, so a wrong
    // product opcode cannot confirm itself.
    const auto& ops = kListedSets[want.commandSet];
    // A protected part refuses erase and program until its status is cleared, so success depends
    // on the clear. The zero fill exposes any byte the erase did not reach.
    OpenFlash f(std::string(R"({"part":")") + want.name +
                R"(","protectedAtPowerUp":true,"content":{"fill":"0x00"}})");
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open());
    ASSERT_TRUE(f.device().known);
    // Both logs are needed: the command log gives opcodes and data lengths, while the wire log
    // keeps the frame order in which the enable precedes the status write.
    f.bench().SetCommandLog(0, true);
    f.bench().SetWireLog(0, true);
    // Not a multiple of 256, so the last page is partial: 256, 256 and 88 bytes. A part with
    // 1-byte pages gets 600 programs.
    constexpr std::uint32_t kCount = 600;
    const auto image = Pattern(kCount);
    EXPECT_TRUE(WriteFlashImage(f.hw(), f.device(), image.data(), kCount));
    const auto& mem = f.bench().FlashMemory(0);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), mem.begin()));
    EXPECT_TRUE(std::all_of(mem.begin() + kCount, mem.end(), [](auto b) { return b == 0xFF; }));

    // The status clear: the part's own enable (then, for write-enable, polls for the latch),
    // then the listed number of zero bytes.
    const std::uint8_t enable = want.needsEwsr != 0 ? ops[5] : ops[0];
    // Opcode 0x01 writes the status in all eight sets, so it can be spelled out here.
    std::string clear = "T:01 00";
    if (want.statusWriteLength == 2) {
        clear += " 00";
    }
    const auto frames = FramesWithoutStatusPolls(f.bench().WireLog(0));
    const auto at = std::find(frames.begin(), frames.end(), clear);
    // Both checks protect the step back to the preceding frame: the clear must have been found,
    // and it must not be the first frame.
    ASSERT_NE(at, frames.end());
    ASSERT_NE(at, frames.begin());
    char enableFrame[8];
    std::snprintf(enableFrame, sizeof enableFrame, "T:%02X", enable);
    EXPECT_EQ(*(at - 1), enableFrame);

    // One chip erase with the set's opcode, then programs of the listed page size.
    std::vector<std::uint8_t> erases;
    std::vector<std::uint32_t> programs;
    std::uint32_t read = 0;
    for (const auto& c : f.bench().FlashCommands(0)) {
        // All chip and sector erase opcodes that occur in the sets are collected, so an extra
        // erase of another kind makes the list below differ from the single expected chip erase.
        if (c.opcode == 0xC7 || c.opcode == 0x60 || c.opcode == 0x20 || c.opcode == 0xD7) {
            erases.push_back(c.opcode);
        } else if (c.opcode == ops[10]) {
            programs.push_back(c.dataLength);
        } else if (c.opcode == ops[6]) {
            // Lengths are summed because this test does not care how a check divides its reads.
            // The total is 1200 bytes, 600 for each of the two checks.
            read += c.dataLength;
        }
    }
    EXPECT_EQ(erases, std::vector<std::uint8_t>{ops[8]});
    std::vector<std::uint32_t> chunks;
    // The template argument is given because pageSize is 16 bits wide and the remainder 32, which
    // std::min would not accept as one type.
    for (std::uint32_t done = 0; done < kCount; done += want.pageSize) {
        chunks.push_back(std::min<std::uint32_t>(want.pageSize, kCount - done));
    }
    EXPECT_EQ(programs, chunks);
    EXPECT_EQ(read, 2 * kCount); // blank check and verify
    f.Finish();
    f.ExpectNothingHeld();
}

// The smallest listed part of each of the eight opcode sets.
constexpr ListedPart kOnePerSet[] = {kListed[0],  kListed[21], kListed[25], kListed[14],
                                     kListed[13], kListed[48], kListed[15], kListed[39]};

// The parts stand in set order, 0 to 7. Among them are 1-byte pages with the 0x50 enable (sets 3,
// 4 and 6) and two-byte status writes (sets 5 and 6). A new opcode set needs a part of its own in
// kOnePerSet to be exercised here.
INSTANTIATE_TEST_SUITE_P(Sets, UpdateEachOpcodeSetTest, ::testing::ValuesIn(kOnePerSet),
                         PartTestName);

} // namespace
} // namespace nimbrel
