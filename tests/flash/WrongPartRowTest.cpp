// A part row that does not describe the chip on the board: the bench's chips behave as chips
// do, not as the program's table says, so an image write with a wrong row fails on them where
// the right row passes. The wrong row is a changed copy of the detected one handed to the
// flash operations; the program's table stays as it is.
#include "flash/FlashOps.h"
#include "flash/FlashPart.h"
#include "flash/FlashSetup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

using test::OpenFlash;

struct WrongRow {
    const char* name;
    const char* part;  // the bench chip
    const char* extra; // more of the bench file's flash object
    void (*alter)(FlashPart& row);
    // 0: the whole part as the row in use says
    std::uint32_t count = 4096;
    // Erase sector by sector, as for an unlisted part.
    bool asUnknown = false;
    // What the chip refused, when it refuses rather than ignores.
    const char* refusal = nullptr;
};

void PrintTo(const WrongRow& c, std::ostream* out) {
    *out << c.name;
}

// No two 64 KB blocks alike, so bytes that land where others were do not pass the verify.
std::vector<std::uint8_t> Image(std::uint32_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::uint8_t>(i + (i >> 8) * 3 + (i >> 16) * 0x5B);
    }
    return v;
}

bool Holds(const std::vector<std::uint8_t>& memory, const std::vector<std::uint8_t>& image) {
    return image.size() <= memory.size() && std::equal(image.begin(), image.end(), memory.begin());
}

struct Attempt {
    bool passed = false;
    bool holdsImage = false;
    std::vector<std::string> refused;
};

// An image write on a fresh bench, with the detected row or a changed copy of it.
Attempt WriteWith(const WrongRow& c, bool wrong) {
    OpenFlash f(std::string(R"({"part":")") + c.part + R"(","content":{"fill":"0x00"})" + c.extra +
                "}");
    Attempt a;
    EXPECT_TRUE(f.Loaded());
    if (!f.Loaded() || !f.Open()) {
        ADD_FAILURE() << "no access cycle";
        return a;
    }
    EXPECT_TRUE(f.device().known);
    EXPECT_EQ(f.device().part.Name(), c.part);
    FlashDevice device = f.device();
    device.known = !c.asUnknown;
    if (wrong) {
        c.alter(device.part);
    }
    f.bench().SetCommandLog(0, true);
    const std::uint32_t count =
        c.count != 0 ? c.count : static_cast<std::uint32_t>(device.part.sizeKB) * 1024;
    const std::vector<std::uint8_t> image = Image(count);
    a.passed = WriteFlashImage(f.hw(), device, image.data(), count);
    a.holdsImage = Holds(f.bench().FlashMemory(0), image);
    a.refused = f.bench().RefusedCommands(0);
    f.Finish();
    f.ExpectNothingHeld();
    return a;
}

class WrongPartRow : public ::testing::TestWithParam<WrongRow> {};

TEST_P(WrongPartRow, FailsTheImageWriteThatTheRightRowPasses) {
    const WrongRow& c = GetParam();
    const Attempt right = WriteWith(c, false);
    EXPECT_TRUE(right.passed);
    EXPECT_TRUE(right.holdsImage);
    EXPECT_THAT(right.refused, ::testing::IsEmpty());

    const Attempt wrong = WriteWith(c, true);
    EXPECT_FALSE(wrong.passed);
    EXPECT_FALSE(wrong.holdsImage);
    if (c.refusal) {
        EXPECT_THAT(wrong.refused, ::testing::Contains(::testing::HasSubstr(c.refusal)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WrongPartRow,
    ::testing::Values(
        // A byte-program chip takes one byte per program command.
        WrongRow{"PagesForAByteProgramChip", "25VF010A", "",
                 [](FlashPart& row) { row.pageSize = 256; }},
        // 256-byte frames wrap inside the chip's 32-byte pages.
        WrongRow{"LargerPageThanTheChips", "MX25L5121E", "",
                 [](FlashPart& row) { row.pageSize = 256; }},
        // Chip erase 0x60, which this chip does not obey: nothing is erased.
        WrongRow{"WrongChipEraseOpcode", "W25X10CL", "",
                 [](FlashPart& row) { row.commandSet = kSetEwsrAaiErase60; }},
        // Sector erase 0x20 where the chip's is 0xD7.
        WrongRow{"WrongSectorEraseOpcode", "Pm25LV010A", "",
                 [](FlashPart& row) { row.commandSet = kSetStandard; }, 4096, true},
        // Write-enable before the status write of a chip that wants enable-write-status: the
        // protection stays, and every program and erase is refused.
        WrongRow{"StatusWriteWithoutEwsr", "25VF512A", R"(,"protectedAtPowerUp":true)",
                 [](FlashPart& row) { row.needsEwsr = 0; }, 4096, false,
                 "status write not enabled"},
        // Twice the chip's size: the upper half wraps onto the lower.
        WrongRow{"LargerThanTheChip", "W25X10CL", "", [](FlashPart& row) { row.sizeKB = 256; }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel
