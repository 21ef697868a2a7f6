// The chips the bench can carry: its own table, looked up by the names bench files use.

#include "sim/BenchChips.h"
#include "SimTestSupport.h"

#include <gmock/gmock.h>

#include <set>
#include <string>

namespace nimbrel::sim::test {
namespace {

using ::testing::ElementsAre;

TEST(BenchChips, EveryChipHasANameAndIdBytesOfItsOwn) {
    std::set<std::string_view> names;
    std::set<std::array<std::uint8_t, 3>> ids;
    // Iterating by reference matters: both lookups must return the table's own entry, and the
    // address of a copy would never match.
    for (const BenchChip& chip : BenchChips()) {
        EXPECT_TRUE(names.insert(chip.name).second) << chip.name;
        EXPECT_TRUE(ids.insert(chip.id).second) << chip.name;
        EXPECT_EQ(FindBenchChip(chip.name), &chip);
        EXPECT_EQ(FindBenchChipById(chip.id), &chip);
    }
    // A chip added to the table has to raise this count as well.
    EXPECT_EQ(names.size(), 75u);
    EXPECT_EQ(FindBenchChip("W25X99"), nullptr);
    // These bytes have to stay out of the table, since the IdOnly case and the GenericChip test
    // below use them as an ID without a listed chip.
    EXPECT_EQ(FindBenchChipById({0xC2, 0x20, 0x15}), nullptr);
}

// flash is the JSON of the flash object, so a case can leave sizeKB out to get the chip's own
// size, or give it to override that size.
struct SizeCase {
    const char* name;
    const char* flash;
    std::size_t bytes;
};

class ChipSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ChipSize, IsTheChipsOrTheBenchFiles) {
    auto bench = MakeBench(WithFlash(GetParam().flash));
    EXPECT_EQ(bench->FlashMemory(0).size(), GetParam().bytes);
}

// The two IDs whose names suggest 256 KB and 64 KB carry 512 KB; a bench file can say less.
INSTANTIATE_TEST_SUITE_P(
    Chips, ChipSize,
    ::testing::Values(SizeCase{"Listed", R"({"part": "W25X10CL"})", 128u * 1024},
                      SizeCase{"Row47", R"({"part": "AT25DF021A"})", 512u * 1024},
                      SizeCase{"Row49", R"({"part": "EN25P05"})", 512u * 1024},
                      SizeCase{"Row47Smaller", R"({"part": "AT25DF021A", "sizeKB": 256})",
                               256u * 1024},
                      SizeCase{"Row49Smaller", R"({"part": "EN25P05", "sizeKB": 64})", 64u * 1024},
                      SizeCase{"IdOnly", R"({"id": "C2 20 15"})", 512u * 1024}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProgramCase {
    const char* name;
    const char* flash;
    std::vector<std::uint8_t> after; // bytes 0x40-0x43 after programming F1 F2 F3 at 0x40
};

class ProgramUnit : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramUnit, DecidesWhatALongerProgramCommandWrites) {
    auto bench = MakeBench(WithFlash(GetParam().flash));
    Wire wire(*bench);
    // 0x06 is write enable, which a serial flash needs before it accepts a program command.
    wire.Op(0x06);
    wire.Program(0x40, {0xF1, 0xF2, 0xF3});
    const auto& memory = bench->FlashMemory(0);
    // Reads one byte past the three sent, so the last 0xFF shows that nothing ran over.
    EXPECT_EQ(std::vector<std::uint8_t>(memory.begin() + 0x40, memory.begin() + 0x44),
              GetParam().after);
}

// With a 2-byte page, F1 goes to 0x40, F2 to 0x41 and F3 wraps back to 0x40. The result is F3, not
// F1 AND F3 = F1, so the later byte replaces the earlier one before the cells are programmed. A
// 1-byte page does not wrap this way: it keeps the first byte, F1, and drops the rest.
INSTANTIATE_TEST_SUITE_P(
    Chips, ProgramUnit,
    ::testing::Values(ProgramCase{"Page", R"({"part": "W25X10CL"})", {0xF1, 0xF2, 0xF3, 0xFF}},
                      ProgramCase{"BytePart", R"({"part": "25VF010A"})", {0xF1, 0xFF, 0xFF, 0xFF}},
                      ProgramCase{"BytePageGiven",
                                  R"({"part": "W25X10CL", "pageSize": 1})",
                                  {0xF1, 0xFF, 0xFF, 0xFF}},
                      ProgramCase{"PageGivenToABytePart",
                                  R"({"part": "25VF010A", "pageSize": 2})",
                                  {0xF3, 0xF2, 0xFF, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BenchChips, ASecondStatusRegisterAnswersOnlyWhereTheChipHasOne) {
    for (const auto& [flash, answers] : {std::pair{R"({"part": "GD25Q21B"})", true},
                                         std::pair{R"({"part": "W25X10CL"})", false}}) {
        auto bench = MakeBench(WithFlash(flash));
        bench->SetCommandLog(0, true);
        Wire wire(*bench);
        wire.Op(0x06);
        // Command 0x01 with two data bytes: 0x00 is for the first status register and 0x42 for the
        // second, which 0x35 reads back. The pause gives the write time to finish.
        wire.Frame({0x01, 0x00, 0x42});
        bench->PauseMs(100);
        const std::uint8_t want = answers ? 0x42 : 0xFF;
        EXPECT_EQ(wire.Frame({0x35}, 1).at(0), want) << flash;
    }
}

TEST(BenchChips, IdBytesAloneMakeAGenericChip) {
    const BenchChip chip = GenericChip({0xC2, 0x20, 0x15});
    EXPECT_EQ(chip.sizeKB, 512u);
    EXPECT_EQ(chip.pageSize, 256u);
    EXPECT_EQ(chip.answers, IdAnswer::Jedec);
    // A chip marked SignatureOnly gives no reply to 0x9F, the JEDEC ID read, so the bench built
    // from the same bytes reads 0xFF three times.
    EXPECT_EQ(GenericChip({0xBF, 0x11, 0xBF}).answers, IdAnswer::SignatureOnly);
    auto bench = MakeBench(WithFlash(R"({"id": "BF 11 BF"})"));
    Wire wire(*bench);
    EXPECT_THAT(wire.Frame({0x9F}, 3), ElementsAre(0xFF, 0xFF, 0xFF));
}

} // namespace
} // namespace nimbrel::sim::test
