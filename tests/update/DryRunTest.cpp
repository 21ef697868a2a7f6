// What a dry run says of one planned slot, decided from the readout's typed values; the texts
// only appear in the line it prints.
#include "update/DryRun.h"

#include "flash/FlashPart.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace nimbrel {
namespace {

constexpr FlashVersionBytes kImageVersion = {0x12, 0x34, 0x56, 0x00, 0x01, 0x02};
constexpr FlashVersionBytes kOlderVersion = {0x01, 0x02, 0x03, 0x00, 0x00, 0x01};

// A record as a readout leaves it, with the texts left empty: nothing may be decided on them.
ControllerRecord Read(const char* part, bool known, std::optional<FlashVersionBytes> version,
                      bool valid) {
    ControllerRecord c;
    c.bus = 3;
    if (part != nullptr) {
        c.flash.part = known ? *FindFlashPartByName(part) : DefaultFlashPart({0xC2, 0x20, 0x15});
        c.flash.known = known;
        c.detectedPart = c.flash.part;
    }
    c.flashVersion = version;
    c.flashImageValid = valid;
    return c;
}

struct JudgeCase {
    const char* name;
    SlotWork work;
    ControllerRecord record;
    std::uint32_t imageSize;
    bool wouldRun;
    bool canRun;
    const char* action;
    const char* reason;
};

void PrintTo(const JudgeCase& c, std::ostream* out) {
    *out << c.name;
}

class JudgeSlotTest : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(JudgeSlotTest, DecidesOnTheTypedReadout) {
    const JudgeCase& c = GetParam();
    const DryRunInput input{.eraseChosen = c.work.erase,
                            .updateChosen = c.work.update || c.work.versionSkipped,
                            .imageSize = c.imageSize,
                            .imageVersion = kImageVersion,
                            .versionPattern = "123456XXXXXX"};
    const DryRunVerdict v = JudgeSlot(c.work, c.record, input);
    EXPECT_EQ(v.wouldRun, c.wouldRun);
    EXPECT_EQ(v.canRun, c.canRun);
    EXPECT_EQ(v.action, c.action);
    EXPECT_EQ(v.reason, c.reason);
}

SlotWork Work(bool erase, bool update, StatusCode startCode = StatusCode::NoOperation,
              bool versionSkipped = false) {
    SlotWork work;
    work.startCode = startCode;
    work.erase = erase;
    work.update = update;
    work.versionSkipped = versionSkipped;
    return work;
}

const SlotWork kUpdate = Work(false, true);
const SlotWork kErase = Work(true, false);

INSTANTIATE_TEST_SUITE_P(
    Cases, JudgeSlotTest,
    ::testing::Values(
        JudgeCase{"ListedPartWouldUpdate", kUpdate, Read("W25X10CL", true, kOlderVersion, true),
                  0x10000, true, true, "update", ""},
        JudgeCase{"NoPartDetectedCannotRun", kUpdate, Read(nullptr, false, std::nullopt, false),
                  0x10000, false, false, "update",
                  "no flash part could be read on this controller"},
        JudgeCase{"NoPartDetectedCannotErase", kErase, Read(nullptr, false, std::nullopt, false),
                  0x10000, false, false, "erase", "no flash part could be read on this controller"},
        JudgeCase{"UnlistedPartWouldRunAndSaysSo", kUpdate,
                  Read("Unknown", false, std::nullopt, false), 0x10000, true, true, "update",
                  "flash part not in the supported list"},
        JudgeCase{"ImageLargerThanThePart", kUpdate, Read("W25X10CL", true, kOlderVersion, true),
                  0x20001, false, false, "update", "SPI ROM capacity less than ROM file."},
        JudgeCase{"ImagesVersionInAFlashThatIsNotWhole", kUpdate,
                  Read("W25X10CL", true, kImageVersion, false), 0x10000, true, true, "update",
                  "the flash reads the image's version but holds no whole, valid image"},
        JudgeCase{"ImagesVersionInAWholeFlash", kUpdate,
                  Read("W25X10CL", true, kImageVersion, true), 0x10000, true, true, "update", ""},
        JudgeCase{"FailedFileCheck", Work(false, false, StatusCode::FileOpenFail),
                  Read("W25X10CL", true, kOlderVersion, true), 0x10000, false, false, "none",
                  "Can't open the file"},
        JudgeCase{"VersionRestriction", Work(false, false, StatusCode::NoOperation, true),
                  Read("W25X10CL", true, kOlderVersion, true), 0x10000, false, true, "skip",
                  "flash version does not match \"/L\" 123456XXXXXX"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AlreadyCurrent, OnlyTheImagesVersionInAWholeFlashWithNothingCutShort) {
    struct Case {
        std::optional<FlashVersionBytes> flash;
        bool valid;
        std::optional<FlashVersionBytes> image;
        bool cutShort;
        std::optional<bool> want;
    };
    const Case cases[] = {
        {kImageVersion, true, kImageVersion, false, true},
        {kImageVersion, false, kImageVersion, false, false},
        {kOlderVersion, true, kImageVersion, false, false},
        {std::nullopt, true, kImageVersion, false, std::nullopt},
        {kImageVersion, true, std::nullopt, false, std::nullopt},
        {kImageVersion, true, kImageVersion, true, false},
    };
    for (const Case& c : cases) {
        const ControllerRecord record = Read("W25X10CL", true, c.flash, c.valid);
        DryRunVerdict verdict;
        verdict.updateCutShort = c.cutShort;
        EXPECT_EQ(AlreadyCurrent(record, c.image, verdict), c.want)
            << FlashVersionText(c.flash) << " valid " << c.valid << " image "
            << FlashVersionText(c.image) << " cut short " << c.cutShort;
    }
}

TEST(DryRunLine, ShowsTheReadoutsTextsAndTheImagesVersion) {
    ControllerRecord record = Read("W25X10CL", true, kImageVersion, true);
    record.spiNameText = "W25X10CL";
    record.flashVersionText = FlashVersionText(kImageVersion);
    DryRunVerdict verdict;
    verdict.wouldRun = true;
    verdict.action = "update";
    EXPECT_EQ(DryRunLine(2, verdict, record, kImageVersion),
              "Dev 2: would update (W25X10CL, flash 123456_00_01_02, image 123456_00_01_02, "
              "already current)");
    EXPECT_EQ(DryRunLine(2, verdict, record, std::nullopt),
              "Dev 2: would update (W25X10CL, flash 123456_00_01_02)");
}

} // namespace
} // namespace nimbrel
