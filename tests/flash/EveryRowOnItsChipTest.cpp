// Every row of the part table against the bench's chip of the same name: detected from the
// chip's own answers, the row erases, programs and verifies the whole chip. A row that says
// something the chip does not do (size, page, opcodes, status handling) fails here.
#include "flash/FlashDetect.h"
#include "flash/FlashOps.h"
#include "flash/FlashPart.h"
#include "flash/FlashSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

using test::OpenFlash;

// No two 64 KB blocks alike, so a write that wraps does not pass its verify.
std::vector<std::uint8_t> Image(std::uint32_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::uint8_t>(i + (i >> 8) * 3 + (i >> 16) * 0x5B);
    }
    return v;
}

class EveryRowOnItsChip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryRowOnItsChip, DetectsAndWritesTheWholeChip) {
    const FlashPart& row = kFlashParts[GetParam()];
    OpenFlash f(std::string(R"({"part":")") + std::string(row.Name()) +
                R"(","protectedAtPowerUp":true,"content":{"fill":"0x00"}})");
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open());
    ASSERT_TRUE(f.device().known);
    EXPECT_EQ(f.device().part.Name(), row.Name());
    const std::uint32_t count = static_cast<std::uint32_t>(f.device().part.sizeKB) * 1024;
    const std::vector<std::uint8_t> image = Image(count);
    f.bench().SetCommandLog(0, true);
    EXPECT_TRUE(WriteFlashImage(f.hw(), f.device(), image.data(), count));
    EXPECT_EQ(f.bench().FlashMemory(0), image) << "the chip holds the image and nothing else";
    EXPECT_TRUE(f.bench().RefusedCommands(0).empty());
    f.Finish();
    f.ExpectNothingHeld();
}

std::string RowName(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string name(kFlashParts[info.param].Name());
    std::replace_if(
        name.begin(), name.end(),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0; }, '_');
    return "Row" + std::to_string(info.param) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Table, EveryRowOnItsChip,
                         ::testing::Range<std::size_t>(0, kFlashPartCount), RowName);

// The two rows whose names suggest less than the 512 KB they list: a chip of the suggested size
// behind the ID takes the whole image onto itself, and the write fails its verify.
class SmallerChipBehindTheId : public ::testing::TestWithParam<const char*> {};

TEST_P(SmallerChipBehindTheId, FailsTheWholeImageWrite) {
    OpenFlash f(GetParam());
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open());
    ASSERT_EQ(f.device().part.sizeKB, 512);
    const std::vector<std::uint8_t> image = Image(512 * 1024);
    EXPECT_FALSE(WriteFlashImage(f.hw(), f.device(), image.data(), 512 * 1024));
    f.Finish();
    f.ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Rows47And49, SmallerChipBehindTheId,
                         ::testing::Values(R"({"part":"AT25DF021A","sizeKB":256})",
                                           R"({"part":"EN25P05","sizeKB":64})"));

} // namespace
} // namespace nimbrel
