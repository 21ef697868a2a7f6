#include "update/ControllerInfo.h"
#include "flash/FlashPart.h"
#include "hw/BenchSetup.h"
#include "image/ImageBuilder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::BenchJson;
using test::ControllerJson;

// Shown as "123456_00_01_02": the first three bytes run together, then each of the others follows
// an underscore.
constexpr std::array<std::uint8_t, 6> kVersion = {0x12, 0x34, 0x56, 0x00, 0x01, 0x02};

// Callers mostly match the size to the part: 0x20000 bytes fill the 128 KB W25X10CL, 0x10000 the
// 64 KB 25VF512A.
Bytes Image(std::uint32_t size) {
    ImageRecipe recipe;
    recipe.size = size;
    recipe.version = kVersion;
    return BuildFirmwareImage(recipe);
}

// Zeros with the two image region offsets and six version bytes at a given place.
Bytes Contents(std::uint32_t size, std::uint32_t a, std::uint32_t b, std::uint32_t versionAt) {
    Bytes bytes(size, 0);
    StoreLe32(bytes.data() + layout::kDirImageRegionA, a);
    StoreLe32(bytes.data() + layout::kDirImageRegionB, b);
    // Version bytes that would not fit are left out rather than written past the end; at 0x8010
    // they end at 0x8016, well inside 0x10000.
    if (versionAt + kVersion.size() <= size) {
        std::copy(kVersion.begin(), kVersion.end(), bytes.begin() + versionAt);
    }
    return bytes;
}

// Lets a test compare the three texts in one step, so a wrong change in one of them cannot slip
// by.
struct Readout {
    std::string name;
    std::string capacity;
    std::string version;
    bool operator==(const Readout&) const = default;
};

// GoogleTest prints a mismatch through this, with the bars making the padding spaces of the
// capacity visible.
std::ostream& operator<<(std::ostream& out, const Readout& r) {
    return out << "{" << r.name << " | " << r.capacity << " | " << r.version << "}";
}

class ControllerInfoTest : public ::testing::Test {
  protected:
    // One controller at 01:00.0; contents (if any) go into a file the bench loads.
    void Load(std::string_view extra, std::string_view flash, const Bytes* contents = nullptr) {
        std::string flashJson(flash);
        if (contents != nullptr) {
            dir_.Write("flash.bin", *contents);
            // Goes in just before the closing brace, so flash must end in "}" and already hold a
            // member for the leading comma to follow.
            flashJson.insert(flashJson.size() - 1, R"(,"content":{"file":"flash.bin"})");
        }
        std::string error;
        bench_ = sim::Bench::FromJson(BenchJson(ControllerJson("01:00.0", extra, flashJson)),
                                      dir_.Path(), error);
        ASSERT_NE(bench_, nullptr) << error;
        // A fresh record on each Load keeps the texts of an earlier readout in the same test from
        // passing for new ones.
        table_.slots[0] = test::RecordAt(1, 0, 0);
        table_.count = 1;
    }

    Readout Read(const FlashBufferAllocator& allocate = {}) {
        HwAccess hw{*bench_, *bench_};
        ReadControllerInfo(hw, table_, 0, allocate);
        // Every readout ends with nothing mapped, requested or selected.
        EXPECT_EQ(bench_->OpenMappings(), 0u);
        EXPECT_EQ(bench_->OutstandingGrantRequests(), 0u);
        EXPECT_EQ(bench_->SelectedChips(), 0u);
        const ControllerRecord& c = table_.slots[0];
        // The typed values the decisions read say what the texts say.
        EXPECT_EQ(c.detectedPart.has_value(), c.spiNameText != "None") << c.spiNameText;
        if (c.detectedPart) {
            EXPECT_EQ(c.detectedPart->Name(), c.flash.part.Name());
            EXPECT_EQ(c.detectedPart->jedecId, c.flash.part.jedecId);
        }
        EXPECT_EQ(FlashVersionText(c.flashVersion), c.flashVersionText);
        EXPECT_EQ(c.flashVersion.has_value(), c.flashVersionText != "None");
        return {c.spiNameText, c.capacityText, c.flashVersionText};
    }

    test::TempDir dir_;
    std::unique_ptr<sim::Bench> bench_;
    ControllerTable table_;
};

TEST_F(ControllerInfoTest, KnownPartShowsNameCapacityAndVersion) {
    const Bytes image = Image(0x20000);
    Load("", R"({"part":"W25X10CL"})", &image);
    EXPECT_EQ(Read(), (Readout{"W25X10CL", " 128 kb", "123456_00_01_02"}));
    EXPECT_TRUE(table_.slots[0].flash.known);
    EXPECT_EQ(table_.slots[0].flashVersion, kVersion);
    ASSERT_TRUE(table_.slots[0].detectedPart);
    EXPECT_EQ(table_.slots[0].detectedPart->sizeKB, 128);
}

TEST_F(ControllerInfoTest, AReadoutThatFindsNothingClearsAnEarlierOnesTypedValues) {
    const Bytes image = Image(0x20000);
    Load("", R"({"part":"W25X10CL","faults":{"noAnswer":true}})", &image);
    ControllerRecord& c = table_.slots[0];
    c.detectedPart = *FindFlashPartByName("W25X10CL");
    c.flashVersion = kVersion;
    EXPECT_EQ(Read(), (Readout{"None", "None", "None"}));
    EXPECT_FALSE(c.detectedPart);
    EXPECT_FALSE(c.flashVersion);
}

TEST_F(ControllerInfoTest, UnlistedPartReadsWholeDefaultSizeAndLeavesCapacity) {
    const Bytes image = Image(0x8000);
    Load("", R"({"id":"C2 20 15"})", &image);
    // Has to be switched on before Read(), or the commands summed below would not be recorded.
    bench_->SetCommandLog(0, true);
    EXPECT_EQ(Read(), (Readout{"Unknown not supported", "", "123456_00_01_02"}));
    EXPECT_FALSE(table_.slots[0].flash.known);
    std::uint64_t streamed = 0;
    for (const auto& command : bench_->FlashCommands(0)) {
        // 0x03 is the usual serial flash read command. Adding up the data lengths gives the amount
        // read however it is split into commands: 524288 bytes, although the image fills just
        // 32768.
        if (command.opcode == 0x03) {
            streamed += command.dataLength;
        }
    }
    EXPECT_EQ(streamed, 512u * 1024u);
}

TEST_F(ControllerInfoTest, NeverGrantingControllerGivesNoneAfterThreeWaits) {
    const Bytes image = Image(0x20000);
    Load(R"("grant":"never")", R"({"part":"W25X10CL"})", &image);
    EXPECT_EQ(Read(), (Readout{"None", "None", "None"}));
    // The bench clock must stand between 9000 and 9499 ms, which fits three waits of 3 s with less
    // than half a second for all other work.
    EXPECT_GE(bench_->NowMs(), 9000u);
    EXPECT_LT(bench_->NowMs(), 9500u);
}

// Readouts that differ only in the bench: no image when imageSize is 0.
struct ReadoutCase {
    const char* name;
    const char* extra;
    const char* flash;
    std::uint32_t imageSize;
    Readout want;
};

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class ReadoutTest : public ControllerInfoTest, public ::testing::WithParamInterface<ReadoutCase> {};

TEST_P(ReadoutTest, ShowsWhatTheFlashHolds) {
    const ReadoutCase& c = GetParam();
    const Bytes image = c.imageSize != 0 ? Image(c.imageSize) : Bytes{};
    // A null pointer, unlike an empty image, keeps the "content" entry out of the bench
    // description altogether.
    Load(c.extra, c.flash, c.imageSize != 0 ? &image : nullptr);
    EXPECT_EQ(Read(), c.want);
}

// The third-request case is the counterpart of the controller that never grants: success on the
// last of three tries must still give a full readout.
INSTANTIATE_TEST_SUITE_P(Cases, ReadoutTest,
                         ::testing::Values(
                             // The capacity is padded to four places.
                             ReadoutCase{"SmallPartCapacityIsPaddedToFourPlaces",
                                         "",
                                         R"({"part":"25VF512A"})",
                                         0x10000,
                                         {"25VF512A", "  64 kb", "123456_00_01_02"}},
                             ReadoutCase{"ErasedFlashHasNoVersion",
                                         "",
                                         R"({"part":"W25X10CL"})",
                                         0,
                                         {"W25X10CL", " 128 kb", "None"}},
                             ReadoutCase{"GrantOnThirdRequestIsEnough",
                                         R"("grant":{"afterPolls":0,"fromRequest":3})",
                                         R"({"part":"25VF512A"})",
                                         0x10000,
                                         {"25VF512A", "  64 kb", "123456_00_01_02"}},
                             ReadoutCase{"UnansweringFlashGivesNone",
                                         "",
                                         R"({"part":"W25X10CL","faults":{"noAnswer":true}})",
                                         0,
                                         {"None", "None", "None"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerInfoTest, WindowThatCannotBeMappedGivesNoneWithoutRegisterAccess) {
    Load(R"("mapFails":true)", R"({"part":"W25X10CL"})");
    EXPECT_EQ(Read(), (Readout{"None", "None", "None"}));
    EXPECT_EQ(bench_->Counters().registerReads + bench_->Counters().registerWrites, 0u);
}

// The flash does hold a version, so "None" can come from the failed allocation alone. Name and
// capacity do not depend on the buffer and stay.
TEST_F(ControllerInfoTest, NoReadBufferLeavesVersionNone) {
    const Bytes image = Image(0x10000);
    Load("", R"({"part":"25VF512A"})", &image);
    const FlashBufferAllocator none = [](std::uint32_t) {
        return std::unique_ptr<std::uint8_t[]>();
    };
    EXPECT_EQ(Read(none), (Readout{"25VF512A", "  64 kb", "None"}));
}

TEST_F(ControllerInfoTest, EngineStoppingDuringTheReadGivesNoVersion) {
    const Bytes image = Image(0x20000);
    Load("", R"({"part":"W25X10CL"})", &image);
    bench_->SetWireLog(0, true);
    // Must succeed before its transfers are counted, since the second run is cut short relative to
    // a complete readout.
    ASSERT_EQ(Read(), (Readout{"W25X10CL", " 128 kb", "123456_00_01_02"}));
    // The same readout on an engine that stops 100 transfers before the read's end.
    const std::uint64_t transfers = test::CountTransfers(bench_->WireLog(0));
    // 0x20000 / 4 is 32768, so this shows that the data phase was counted and keeps transfers -
    // 100 from wrapping below zero.
    ASSERT_GT(transfers, 0x20000u / 4);
    Load(R"("transfer":{"stopAfterTransfers":)" + std::to_string(transfers - 100) + "}",
         R"({"part":"W25X10CL"})", &image);
    // The part was identified before the engine stopped, so name and capacity remain, but an
    // incomplete read must not yield a version.
    EXPECT_EQ(Read(), (Readout{"W25X10CL", " 128 kb", "None"}));
}

TEST_F(ControllerInfoTest, OutOfRangeSlotIsIgnored) {
    Load("", R"({"part":"25VF512A"})");
    HwAccess hw{*bench_, *bench_};
    // kMaxControllers is one past the last valid index. The counters below must all be zero, so
    // the index is refused before any bus access.
    ReadControllerInfo(hw, table_, kMaxControllers);
    EXPECT_EQ(bench_->Counters(), sim::BusCounters{});
}

// Where the version comes from, on a 64 KB part (work area beyond it reads zeros).
struct OffsetCase {
    const char* name;
    std::uint32_t a;
    std::uint32_t b;
    std::uint32_t versionAt; // where the contents hold the version bytes
    std::string expected;
};

void PrintTo(const OffsetCase& c, std::ostream* out) {
    *out << c.name;
}

// The version lies 0x10 past the larger region offset: 0x8000 gives 0x8010. With a 0x80000-byte
// work area, 0x7FFEA + 0x10 + 6 ends exactly at its end, and 0x7FFEB is one byte too far.
// 0xFFFFFFF0 + 0x10 would wrap to 0, where that row puts the version bytes so that a wrap would be
// noticed. Region A at 0 or erased rules out a version even when B is good; B at 0 is simply the
// smaller one.
const OffsetCase kOffsetCases[] = {
    {"LargerOfTheTwoRegions", 0x2000, 0x8000, 0x8010, "123456_00_01_02"},
    {"RegionAWhenLarger", 0x8000, 0x2000, 0x8010, "123456_00_01_02"},
    {"RegionBAbsent", 0x8000, 0, 0x8010, "123456_00_01_02"},
    {"RegionAAbsent", 0, 0x8000, 0x8010, "None"},
    {"RegionAErased", 0xFFFFFFFF, 0x8000, 0x8010, "None"},
    {"BeyondPartInsideWorkArea", 0x20000, 0, 0x8010, "000000_00_00_00"},
    {"LastSixBytesOfWorkArea", 0x7FFEA, 0, 0x8010, "000000_00_00_00"},
    {"OneBytePastWorkArea", 0x7FFEB, 0, 0x8010, "None"},
    {"OffsetWouldWrapIn32Bits", 0xFFFFFFF0, 0, 0x0000, "None"},
    {"RegionBErased", 0x2000, 0xFFFFFFFF, 0x2010, "None"},
};

class VersionOffsetTest : public ControllerInfoTest,
                          public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(VersionOffsetTest, FindsVersion) {
    const OffsetCase& tc = GetParam();
    const Bytes contents = Contents(0x10000, tc.a, tc.b, tc.versionAt);
    Load("", R"({"part":"25VF512A"})", &contents);
    EXPECT_EQ(Read().version, tc.expected);
}

INSTANTIATE_TEST_SUITE_P(Offsets, VersionOffsetTest, ::testing::ValuesIn(kOffsetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FindFlashVersionTest, ShortContentsReadAsZeros) {
    // Contents shorter than the directory: region A reads 0.
    const Bytes contents(0x100, 0xFF);
    EXPECT_FALSE(FindFlashVersion(contents.data(), static_cast<std::uint32_t>(contents.size())));
    // The length is not zero here, so it is the null pointer itself that must be caught.
    EXPECT_FALSE(FindFlashVersion(nullptr, 0x1000));
}

TEST(FindFlashVersionTest, FindsTheBuildersVersion) {
    const Bytes image = Image(0x10000);
    // Finding nothing would fail this comparison as well.
    EXPECT_EQ(FindFlashVersion(image.data(), static_cast<std::uint32_t>(image.size())), kVersion);
}

// A loaded image: only its first size bytes count, and an image not loaded carries none.
TEST(ImageVersionTest, ReadsTheLoadedBytesUpToTheFileLength) {
    const Bytes image = Image(0x10000);
    EXPECT_EQ(ImageVersion(image, image.size()), kVersion);
    EXPECT_EQ(ImageVersion(image, image.size() * 2), kVersion) << "never past the bytes";
    EXPECT_FALSE(ImageVersion(image, 0x10));
    EXPECT_FALSE(ImageVersion({}, 0x10000));
}

TEST_F(ControllerInfoTest, AgreesWithTheVersionTheControllerReportsAtPowerUp) {
    const Bytes image = Image(0x20000);
    Load(R"("configVersion":"fromFlash")", R"({"part":"W25X10CL"})", &image);
    std::array<std::uint8_t, 6> reported{};
    for (std::uint8_t i = 0; i < reported.size(); ++i) {
        // Collects the bytes at configuration offsets 0xF0 to 0xF5, before Read() runs, so they
        // cannot be a result of the readout.
        reported[i] = bench_->ConfigByte(0, static_cast<std::uint8_t>(0xF0 + i));
    }
    EXPECT_EQ(reported, kVersion);
    // Both routes are compared in text form: the bytes from configuration space go through
    // FormatFlashVersion, and the readout takes its version from the flash contents.
    EXPECT_EQ(Read().version, FormatFlashVersion(reported));
}

} // namespace
} // namespace nimbrel
