/*
 * Builds firmware images in memory, rearranges or damages them, and checks which ones the
 * validator accepts. The defect tests build one recipe with and without its defect, while the
 * layout tests edit a finished image, seal it and only then validate it. That order matters,
 * because an edit leaves the checksums stale and a stale checksum would hide the rule under test.
 * The remaining tests hold the checksum helpers to fixed values and cover the builder's refusals,
 * name parsing and version parsing.
 */
#include "image/ValidateImage.h"
#include "image/Checksums.h"
#include "image/ImageBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

namespace L = layout;
using Bytes = std::vector<std::uint8_t>;

// The length passed is the vector's own size, so a test changes the length by resizing the image.
bool Valid(const Bytes& image) {
    return ValidateFirmwareImage(image.data(), static_cast<std::uint32_t>(image.size()));
}

Bytes Build(std::uint32_t size = 0x10000) {
    ImageRecipe recipe;
    recipe.size = size;
    // The six bytes all differ, so a shifted or swapped copy shows when the version is read back.
    recipe.version = {0x12, 0x34, 0x56, 0x00, 0x01, 0x02};
    Bytes image = BuildFirmwareImage(recipe);
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_EQ(image.size(), size);
    return image;
}

TEST(Crc32Test, CheckValueOfTheNineDigits) {
    const std::string digits = "123456789";
    // This is the standard check value of the common CRC-32 for these nine digits; a different
    // polynomial, start value or final inversion would change it.
    EXPECT_EQ(Crc32(reinterpret_cast<const std::uint8_t*>(digits.data()), digits.size()),
              0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

TEST(Sum8Test, KeepsLowEightBits) {
    // The sum is 255 + 2 + 128 + 128 = 513, or 0x201, of which the low eight bits are 0x01.
    const Bytes bytes = {0xFF, 0x02, 0x80, 0x80};
    EXPECT_EQ(Sum8(bytes.data(), bytes.size()), 0x01);
}

// Every single named defect, at the smallest full layout and at the largest image.
class DefectTest : public ::testing::TestWithParam<std::tuple<ImageDefect, std::uint32_t>> {};

TEST_P(DefectTest, IsRejected) {
    const auto [defect, size] = GetParam();
    ImageRecipe recipe;
    recipe.size = size;
    recipe.defect = defect;
    Bytes image;
    std::string error;
    // Stops if the recipe cannot be built: an image left empty would be rejected too, and the
    // check below would pass for the wrong reason.
    ASSERT_TRUE(BuildFirmwareImage(recipe, image, error)) << error;
    EXPECT_FALSE(Valid(image));
    // The same recipe without the defect is accepted: the defect alone is what fails.
    recipe.defect = ImageDefect::None;
    ASSERT_TRUE(BuildFirmwareImage(recipe, image, error)) << error;
    EXPECT_TRUE(Valid(image));
}

INSTANTIATE_TEST_SUITE_P(AllDefects, DefectTest,
                         ::testing::Combine(::testing::ValuesIn(AllImageDefects().begin(),
                                                                AllImageDefects().end()),
                                            ::testing::Values(kFullLayoutMinimum, 0x80000u)),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so dashes are replaced. The size keeps the two runs of a
                             // defect apart: image-a-crc at 0x80000 becomes image_a_crc_524288.
                             std::string name(ImageDefectName(std::get<0>(info.param)));
                             for (char& c : name) {
                                 if (c == '-') {
                                     c = '_';
                                 }
                             }
                             return name + "_" + std::to_string(std::get<1>(info.param));
                         });

// Hand-made layouts: which checks run depends on which entries are present.
struct LayoutCase {
    const char* name;
    std::function<void(Bytes&)> change; // applied before sealing
    bool valid;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase. Without it a failure would print the raw bytes of the case.
void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

// The braces at the calls hold offset, length and CRC in that order, and empty braces make the
// entry absent.
void Region(Bytes& image, std::uint32_t entry, RegionEntry region) {
    WriteRegion(image, entry, region);
}

const LayoutCase kLayoutCases[] = {
    {"AsBuilt", [](Bytes&) {}, true},
    {"AllEntriesAbsent",
     [](Bytes& im) {
         for (auto e :
              {L::kDirCodeRegion, L::kDirHeaderRegion, L::kDirImageRegionA, L::kDirImageRegionB}) {
             Region(im, e, {});
         }
         // Header blocks are not looked at when no region needs them.
         im[L::kHeaderBlockAOffset] = 'X';
         im[L::kHeaderBlockBOffset] = 'X';
     },
     true},
    {"CodeAbsentAnyCrc",
     [](Bytes& im) {
         // Offset 0 alone makes the entry absent; the non-zero length and CRC beside it do not
         // count.
         Region(im, L::kDirCodeRegion, {0, 5, 0x1234});
     },
     true},
    {"CodeAtRecordTable",
     [](Bytes& im) {
         Region(im, L::kDirCodeRegion, {L::kRecordTableOffset, 0x100, 0});
     },
     false},
    {"HeaderPresentImageAAbsent", [](Bytes& im) { Region(im, L::kDirImageRegionA, {}); }, false},
    {"ImageAPresentHeaderAbsent", [](Bytes& im) { Region(im, L::kDirHeaderRegion, {}); }, false},
    {"HeaderBBrokenWithImageBAbsent",
     [](Bytes& im) {
         Region(im, L::kDirImageRegionB, {});
         im[L::kHeaderBlockBOffset] = 'X';
     },
     true},
    {"HeaderBBrokenWithImageBPresent", [](Bytes& im) { im[L::kHeaderBlockBOffset] = 'X'; }, false},
    {"ImageAOffsetWrapsPast32Bits",
     [](Bytes& im) {
         // 0xFFFFFF00 + 0x200 wraps to 0x100 in 32 bits, which lies inside the 0x10000-byte file,
         // so a bounds check on a 32-bit sum would accept it.
         Region(im, L::kDirImageRegionA, {0xFFFFFF00u, 0x200, 0});
     },
     false},
    {"ImageBLengthHuge",
     [](Bytes& im) {
         // Here the 32-bit sum would be 0x2FFF, one below the region's own start.
         Region(im, L::kDirImageRegionB, {0x3000, 0xFFFFFFFFu, 0});
     },
     false},
    {"CodeLengthWrapsPast32Bits",
     [](Bytes& im) {
         // With this length a 32-bit sum wraps as soon as the offset reaches 0x1FFF.
         Region(im, L::kDirCodeRegion, {L::kCodeRegionOffset, 0xFFFFE001u, 0});
     },
     false},
    {"ImageARegionEndsExactlyAtFileEnd",
     [](Bytes& im) {
         const auto size = static_cast<std::uint32_t>(im.size());
         // For 0x10000 bytes the region runs from 0xFF00 to 0x10000. The end is exclusive, so
         // equal to the file size is still inside.
         Region(im, L::kDirImageRegionA, {size - 0x100, 0x100, 0});
     },
     true},
    {"EmptyImageRegionAtFileEnd",
     [](Bytes& im) {
         // The offset equals the file size, which is allowed only because the length is 0.
         Region(im, L::kDirImageRegionA, {static_cast<std::uint32_t>(im.size()), 0, 0});
     },
     true},
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, Validates) {
    Bytes image = Build();
    GetParam().change(image);
    // Sealing follows the change so that the layout decides the result and not an outdated
    // checksum.
    SealFirmwareImage(image);
    EXPECT_EQ(Valid(image), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ValidateFirmwareImageTest, ImageBCrcIsNotCheckedWithoutImageA) {
    Bytes image = Build();
    // Header and image A are removed together, since either one without the other is rejected, as
    // the layout cases show.
    Region(image, L::kDirHeaderRegion, {});
    Region(image, L::kDirImageRegionA, {});
    SealFirmwareImage(image);
    RegionEntry b = ReadRegion(image, L::kDirImageRegionB);
    // Flipping 16 bits after sealing guarantees a wrong CRC in the entry.
    b.crc ^= 0xFFFF;
    Region(image, L::kDirImageRegionB, b);
    // The entry's bytes changed, so the directory sum is redone by hand over all but the last
    // directory byte; otherwise that sum would fail first.
    image[L::kDirChecksum] = Sum8(image.data() + L::kDirectoryOffset, L::kDirectoryLength - 1);
    EXPECT_TRUE(Valid(image));
}

TEST(ValidateFirmwareImageTest, ShortFilesAreInvalidWithoutReadingPastTheEnd) {
    for (std::uint32_t size : {0u, 1u, 0x200u, 0x2FFu}) {
        // Exactly size bytes on the heap so a stray read shows under the sanitizer.
        const Bytes full = Build();
        Bytes image(full.begin(), full.begin() + size);
        EXPECT_FALSE(Valid(image)) << size;
    }
    // An empty vector may or may not give a null pointer, so the null case is tested by itself.
    EXPECT_FALSE(ValidateFirmwareImage(nullptr, 0));
}

TEST(ValidateFirmwareImageTest, DirectoryOnlyImageOfMinimumSizeIsValid) {
    EXPECT_TRUE(Valid(Build(L::kMinimumImageSize)));
}

TEST(ValidateFirmwareImageTest, FileSizeMustMatchTheLengthPassed) {
    Bytes image = Build();
    image.push_back(0); // one byte more than the directory says
    EXPECT_FALSE(Valid(image));
}

TEST(ImageBuilderTest, PlacesTheVersionWhereTheLargerImageRegionSays) {
    const Bytes image = Build();
    const RegionEntry a = ReadRegion(image, L::kDirImageRegionA);
    const RegionEntry b = ReadRegion(image, L::kDirImageRegionB);
    // The version record belongs to whichever image region starts later in the file.
    const std::uint32_t r = std::max(a.offset, b.offset);
    EXPECT_EQ(LoadLe32(image.data() + L::kDirVersionRecordOffset), r);
    // The end iterator is exclusive, so this reads the six bytes at r + 16 to r + 21.
    EXPECT_EQ(Bytes(image.begin() + r + 16, image.begin() + r + 22),
              (Bytes{0x12, 0x34, 0x56, 0x00, 0x01, 0x02}));
}

TEST(ImageBuilderTest, RefusesImpossibleRecipes) {
    Bytes image;
    std::string error;
    ImageRecipe recipe;
    recipe.size = L::kMinimumImageSize - 1;
    EXPECT_FALSE(BuildFirmwareImage(recipe, image, error));
    recipe.size = kFullLayoutMinimum - 1;
    recipe.defect = ImageDefect::ImageACrc;
    EXPECT_FALSE(BuildFirmwareImage(recipe, image, error));
    // The message has to name the defect that does not fit, not merely report a failure.
    EXPECT_NE(error.find("image-a-crc"), std::string::npos);
}

TEST(ImageBuilderTest, DefectNamesRoundTrip) {
    for (const ImageDefect defect : AllImageDefects()) {
        EXPECT_EQ(ParseImageDefect(ImageDefectName(defect)), defect);
    }
    EXPECT_FALSE(ParseImageDefect("no-such-defect"));
}

TEST(ImageBuilderTest, ParsesVersionForms) {
    const std::array<std::uint8_t, 6> expected = {0x12, 0x34, 0x56, 0x00, 0x01, 0xAB};
    // Blanks, underscores or no separators and either letter case give the same six bytes; five
    // bytes or a non-hex digit give no value.
    EXPECT_EQ(ParseVersionBytes("12 34 56 00 01 AB"), expected);
    EXPECT_EQ(ParseVersionBytes("1234560001ab"), expected);
    EXPECT_EQ(ParseVersionBytes("123456_00_01_AB"), expected);
    EXPECT_FALSE(ParseVersionBytes("12 34 56 00 01"));
    EXPECT_FALSE(ParseVersionBytes("12 34 56 00 01 0G"));
}

} // namespace
} // namespace nimbrel
