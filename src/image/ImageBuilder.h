#pragma once
// Builds firmware images for tests, benchmarks and the mkimage tool: valid ones, or ones
// broken in exactly one named way.

#include "image/ImageLayout.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

enum class ImageDefect {
    None,
    Signature,       // directory signature differs
    DirChecksum,     // directory checksum byte off by one
    FileSize,        // fileSize one less than the file
    CodeOffset,      // code region at 0x1000 (with a matching CRC)
    CodeCrc,         // code region CRC wrong
    CodePastEnd,     // code region reaches one byte past the end
    HeaderOffset,    // header region at 0x180 (with a matching CRC)
    HeaderLength,    // header region 0x80 long (with a matching CRC)
    HeaderCrc,       // header region CRC wrong
    HeaderMagic,     // header block A magic differs in one byte
    HeaderSignature, // header block A signature differs in one byte
    HeaderChecksum,  // header block A checksum byte off by one
    HeaderBMagic,    // header block B magic differs in one byte
    ImageACrc,       // image region A CRC wrong
    ImageBCrc,       // image region B CRC wrong
    ImageAPastEnd,   // image region A reaches one byte past the end
    ImageBPastEnd,   // image region B reaches one byte past the end
    NoHeader,        // header region absent, image region A present
    NoImageA,        // image region A absent, header region present
};

struct ImageRecipe {
    std::uint32_t size = 0x10000;
    std::array<std::uint8_t, layout::kVersionLength> version{};
    std::uint32_t seed = 1;           // content of the uninterpreted bytes
    std::optional<std::uint8_t> fill; // one byte for that content instead
    ImageDefect defect = ImageDefect::None;
};

// Below this size an image has only its directory (all regions absent, no version).
inline constexpr std::uint32_t kFullLayoutMinimum = 0x2100;

// Where the regions of a full-layout image of this size go.
struct ImagePlan {
    RegionEntry code;
    RegionEntry header;
    RegionEntry imageA;
    RegionEntry imageB;
    std::uint32_t versionOffset = 0; // 0: no version record
};
ImagePlan PlanImage(std::uint32_t size);

// Fills image; false with error set when the recipe cannot be built.
bool BuildFirmwareImage(const ImageRecipe& recipe, std::vector<std::uint8_t>& image,
                        std::string& error);
// Convenience for tests: a valid image, or empty when the size is below layout::kMinimumImageSize.
std::vector<std::uint8_t> BuildFirmwareImage(const ImageRecipe& recipe);

// Recomputes the CRC of every present region lying inside the image, fileSize and the
// directory checksum. The image must hold at least layout::kMinimumImageSize bytes.
void SealFirmwareImage(std::vector<std::uint8_t>& image);
// Recomputes the checksum of the header block at blockOffset.
void SealHeaderBlock(std::vector<std::uint8_t>& image, std::uint32_t blockOffset);

RegionEntry ReadRegion(const std::vector<std::uint8_t>& image, std::uint32_t entryOffset);
void WriteRegion(std::vector<std::uint8_t>& image, std::uint32_t entryOffset,
                 const RegionEntry& region);

std::string_view ImageDefectName(ImageDefect defect);
std::optional<ImageDefect> ParseImageDefect(std::string_view name);
std::span<const ImageDefect> AllImageDefects(); // every defect but None

// "12 34 56 00 01 02", "123456000102" or "123456_00_01_02".
std::optional<std::array<std::uint8_t, layout::kVersionLength>>
ParseVersionBytes(std::string_view text);

} // namespace nimbrel
