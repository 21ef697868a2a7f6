// Images written out byte by byte here, with their CRCs and sums worked out apart from this
// code base (Python's zlib.crc32 and sum() over the same bytes), so the validator meets
// expectations that neither it nor the image builder produced: a few images that must pass,
// and near-misses of one that must not.
#include "image/ValidateImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool Valid(const Bytes& image) {
    return ValidateFirmwareImage(image.data(), static_cast<std::uint32_t>(image.size()));
}

// Writes the hex bytes ("2C 47 ...") into image from offset at.
void Put(Bytes& image, std::uint32_t at, std::string_view hex) {
    for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
        image.at(at++) =
            static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16));
    }
}

// A header block: "VESK", the format signature, four bytes of its own, the sum of 0-46.
constexpr std::string_view kHeaderBlock = "56 45 53 4B 2C 47 67 21 F2 73 90 47 88 F4 26 0C "
                                          "B1 3E 3E 98 01 02 03 04 00 00 00 00 00 00 00 00 "
                                          "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ED";

// The directory of the full image: signature; version record at 0x2000; code region
// 0x2000+0x100 (CRC 4B73D8AE); header region 0x100+0x100 (CRC ABEEE671); image region A the
// code region again; image region B 0x1000+0x20 (CRC B3D6E106); file size 0x2100; sum 0x47.
constexpr std::string_view kFullDirectory[] = {
    "2C 47 67 21 F2 73 90 47 88 F4 26 0C B1 3E 3E 98 ",
    "00 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ",
    "00 20 00 00 00 01 00 00 AE D8 73 4B 00 00 00 00 ",
    "00 01 00 00 00 01 00 00 71 E6 EE AB 00 00 00 00 ",
    "00 20 00 00 00 01 00 00 AE D8 73 4B 00 00 00 00 ",
    "00 10 00 00 20 00 00 00 06 E1 D6 B3 00 00 00 00 ",
};
constexpr std::string_view kFullDirectoryEnd = "00 00 00 00 00 21 00 00 00 00 00 00 00 00 00 47";

// No code, header or image A region; image region B 0x1000+0x20 with a CRC one bit off
// (B3D6E107); file size 0x2100; sum 0x8C.
constexpr std::string_view kImageBOnlyDirectory[] = {
    "2C 47 67 21 F2 73 90 47 88 F4 26 0C B1 3E 3E 98 ",
    "00 20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ",
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ",
    "00 10 00 00 20 00 00 00 07 E1 D6 B3 00 00 00 00 ",
};
constexpr std::string_view kImageBOnlyDirectoryEnd =
    "00 00 00 00 00 21 00 00 00 00 00 00 00 00 00 8C";

// 0x2100 bytes: a register table of (3i + 1), 32 record-table bytes of (0xA0 + address) from
// 0x1000, a code region of (5 * address + 3) from 0x2000 with the version 12 34 56 00 01 02
// at 0x2010, header block B, and header block A when asked for.
Bytes Content(bool blockA) {
    Bytes image(0x2100, 0x00);
    for (std::uint32_t i = 0; i < 0x100; ++i) {
        image[i] = static_cast<std::uint8_t>(i * 3 + 1);
    }
    for (std::uint32_t a = 0x1000; a < 0x1020; ++a) {
        image[a] = static_cast<std::uint8_t>(0xA0 + a);
    }
    for (std::uint32_t a = 0x2000; a < 0x2100; ++a) {
        image[a] = static_cast<std::uint8_t>(a * 5 + 3);
    }
    Put(image, 0x2010, "12 34 56 00 01 02");
    if (blockA) {
        Put(image, 0x100, kHeaderBlock);
    }
    Put(image, 0x180, kHeaderBlock);
    return image;
}

template <std::size_t N>
void PutDirectory(Bytes& image, const std::string_view (&lines)[N], std::string_view end) {
    std::uint32_t at = 0x200;
    for (std::string_view line : lines) {
        Put(image, at, line);
        at += 16;
    }
    Put(image, 0x2F0, end);
}

Bytes FullImage() {
    Bytes image = Content(true);
    PutDirectory(image, kFullDirectory, kFullDirectoryEnd);
    return image;
}

Bytes ImageBOnly() {
    Bytes image = Content(false);
    PutDirectory(image, kImageBOnlyDirectory, kImageBOnlyDirectoryEnd);
    return image;
}

// The smallest image: a directory with no regions, file size 0x300, sum 0xAD.
Bytes DirectoryOnly() {
    Bytes image(0x300, 0x00);
    Put(image, 0x200, "2C 47 67 21 F2 73 90 47 88 F4 26 0C B1 3E 3E 98");
    Put(image, 0x2F0, "00 00 00 00 00 03 00 00 00 00 00 00 00 00 00 AD");
    return image;
}

TEST(FixedImages, WrittenOutImagesAreValid) {
    EXPECT_TRUE(Valid(FullImage()));
    EXPECT_TRUE(Valid(DirectoryOnly()));
    // Without image region A, region B's CRC is not looked at: its header block is enough.
    EXPECT_TRUE(Valid(ImageBOnly()));
}

struct Patch {
    std::uint32_t at;
    const char* hex;
};

struct NearMiss {
    const char* name;
    Bytes (*base)();
    std::vector<Patch> patches; // each keeps every other sum and CRC right
};

class NearMissTest : public ::testing::TestWithParam<NearMiss> {};

TEST_P(NearMissTest, IsRejected) {
    Bytes image = GetParam().base();
    ASSERT_TRUE(Valid(image));
    for (const Patch& p : GetParam().patches) {
        Put(image, p.at, p.hex);
    }
    EXPECT_FALSE(Valid(image));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NearMissTest,
    ::testing::Values(
        NearMiss{"DirectorySumOffByOne", FullImage, {{0x2FF, "48"}}},
        NearMiss{"SignatureLastByte", FullImage, {{0x20F, "99"}, {0x2FF, "48"}}},
        NearMiss{"FileSizeOneLess", FullImage, {{0x2F4, "FF 20"}, {0x2FF, "45"}}},
        NearMiss{"CodeCrcOneBit", FullImage, {{0x228, "AF"}, {0x2FF, "48"}}},
        NearMiss{"CodeByteFlipped", FullImage, {{0x2050, "92"}}},
        // Its CRC is right for its bytes; the place is not.
        NearMiss{"CodeRegionAt0x1000",
                 FullImage,
                 {{0x220, "00 10 00 00 20 00 00 00 06 E1 D6 B3"}, {0x2FF, "82"}}},
        NearMiss{"HeaderRegionCrcOneBit", FullImage, {{0x238, "70"}, {0x2FF, "46"}}},
        NearMiss{"HeaderRegionShort", FullImage, {{0x234, "80"}, {0x2FF, "C7"}}},
        // The block's own sum and the region's CRC follow the changed byte.
        NearMiss{"HeaderMagicOneByte",
                 FullImage,
                 {{0x103, "4C"}, {0x12F, "EE"}, {0x238, "D1 0D 3B 18"}, {0x2FF, "88"}}},
        NearMiss{"HeaderBlockASumOffByOne",
                 FullImage,
                 {{0x12F, "EE"}, {0x238, "54 78 82 5A"}, {0x2FF, "FF"}}},
        NearMiss{"HeaderBlockBSignature",
                 FullImage,
                 {{0x193, "18"}, {0x1AF, "6D"}, {0x238, "07 C9 60 2B"}, {0x2FF, "B2"}}},
        NearMiss{"ImageACrcOneBit", FullImage, {{0x248, "AF"}, {0x2FF, "48"}}},
        NearMiss{"ImageBCrcOneBit", FullImage, {{0x258, "07"}, {0x2FF, "48"}}},
        NearMiss{
            "ImageAPastTheEnd", FullImage, {{0x244, "01 01 00 00 78 56 34 12"}, {0x2FF, "18"}}},
        NearMiss{"HeaderWithoutImageA",
                 FullImage,
                 {{0x240, "00 00 00 00 00 00 00 00 00 00 00 00"}, {0x2FF, "E2"}}},
        NearMiss{"ImageAWithoutHeader",
                 ImageBOnly,
                 {{0x240, "00 20 00 00 00 01 00 00 AE D8 73 4B"}, {0x2FF, "F1"}}},
        NearMiss{"DirectoryOnlyOneByteShort", DirectoryOnly, {{0x2F4, "FF 02"}, {0x2FF, "AB"}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel
