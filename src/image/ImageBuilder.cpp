/*
 * Builds complete firmware images from a recipe, either consistent or with one chosen defect.
 * Filler content goes in first, then the header blocks, the directory and, if the size allows, the
 * region entries and version. Sealing then computes the region CRCs, the file size and the
 * directory checksum. A defect is applied before sealing when the sums should agree with it, and
 * after sealing when a sum or the size itself must be wrong. The remaining functions translate
 * defect names and version text for callers.
 */
#include "image/ImageBuilder.h"

#include "image/Checksums.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace nimbrel {
namespace {

struct DefectName {
    ImageDefect defect;
    std::string_view name;
};

// None has to stay first, because kAllDefects skips index 0. The table is searched both by value
// and by name, so neither may appear twice.
constexpr std::array kDefectNames = {
    DefectName{ImageDefect::None, "none"},
    DefectName{ImageDefect::Signature, "signature"},
    DefectName{ImageDefect::DirChecksum, "dir-checksum"},
    DefectName{ImageDefect::FileSize, "file-size"},
    DefectName{ImageDefect::CodeOffset, "code-offset"},
    DefectName{ImageDefect::CodeCrc, "code-crc"},
    DefectName{ImageDefect::CodePastEnd, "code-past-end"},
    DefectName{ImageDefect::HeaderOffset, "header-offset"},
    DefectName{ImageDefect::HeaderLength, "header-length"},
    DefectName{ImageDefect::HeaderCrc, "header-crc"},
    DefectName{ImageDefect::HeaderMagic, "header-magic"},
    DefectName{ImageDefect::HeaderSignature, "header-signature"},
    DefectName{ImageDefect::HeaderChecksum, "header-checksum"},
    DefectName{ImageDefect::HeaderBMagic, "header-b-magic"},
    DefectName{ImageDefect::ImageACrc, "image-a-crc"},
    DefectName{ImageDefect::ImageBCrc, "image-b-crc"},
    DefectName{ImageDefect::ImageAPastEnd, "image-a-past-end"},
    DefectName{ImageDefect::ImageBPastEnd, "image-b-past-end"},
    DefectName{ImageDefect::NoHeader, "no-header"},
    DefectName{ImageDefect::NoImageA, "no-image-a"},
};

// Built at compile time from the name table, so a defect added there is listed here too: 20 names
// give 19 defects.
constexpr auto kAllDefects = [] {
    std::array<ImageDefect, kDefectNames.size() - 1> all{};
    for (std::size_t i = 1; i < kDefectNames.size(); ++i) {
        all[i - 1] = kDefectNames[i].defect;
    }
    return all;
}();

// The directory entries whose CRCs SealFirmwareImage recomputes; an entry left out would keep the
// CRC it was written with.
constexpr std::array kRegionEntries = {layout::kDirCodeRegion, layout::kDirHeaderRegion,
                                       layout::kDirImageRegionA, layout::kDirImageRegionB};

void FillContent(const ImageRecipe& recipe, std::vector<std::uint8_t>& image) {
    if (recipe.fill) {
        std::fill(image.begin(), image.end(), *recipe.fill);
        return;
    }
    // A xorshift state of 0 stays 0 for good and would fill the image with zeros, so seed 0 is
    // replaced by a fixed non-zero start.
    std::uint32_t state = recipe.seed == 0 ? 0x9E3779B9u : recipe.seed;
    for (auto& byte : image) {
        // xorshift32: cheap, deterministic content that is not all one value
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
}

void WriteHeaderBlock(std::vector<std::uint8_t>& image, std::uint32_t blockOffset) {
    std::copy(layout::kHeaderMagicBytes.begin(), layout::kHeaderMagicBytes.end(),
              image.begin() + blockOffset + layout::kHeaderMagic);
    std::copy(layout::kImageSignature.begin(), layout::kImageSignature.end(),
              image.begin() + blockOffset + layout::kHeaderSignature);
    // Sealing comes last, because the block checksum must count the magic and signature just
    // written over the filler.
    SealHeaderBlock(image, blockOffset);
}

// Sums the directory except for its last byte. Run it after any other change to the directory, or
// the stored sum is stale.
void UpdateDirChecksum(std::vector<std::uint8_t>& image) {
    image[layout::kDirChecksum] =
        Sum8(image.data() + layout::kDirectoryOffset, layout::kDirectoryLength - 1);
}

// The three defects exempted here alter directory fields that exist at any accepted size; the
// others concern regions or header blocks that only the full layout ties together.
bool NeedsFullLayout(ImageDefect defect) {
    return defect != ImageDefect::None && defect != ImageDefect::Signature &&
           defect != ImageDefect::DirChecksum && defect != ImageDefect::FileSize;
}

// Defects that must still look consistent to every earlier check: applied before sealing.
void ApplyBeforeSeal(ImageDefect defect, std::vector<std::uint8_t>& image) {
    const auto size = static_cast<std::uint32_t>(image.size());
    RegionEntry region;
    switch (defect) {
    case ImageDefect::Signature:
        // XOR with 0xFF changes the byte whatever it held, and the directory checksum computed
        // later agrees with the damaged signature.
        image[layout::kDirSignature] ^= 0xFF;
        break;
    case ImageDefect::CodeOffset:
        region = ReadRegion(image, layout::kDirCodeRegion);
        // Only the offset moves and the length stays. Sealing then computes the CRC over the new
        // range if it fits, so the offset is what stands out.
        region.offset = layout::kRecordTableOffset;
        WriteRegion(image, layout::kDirCodeRegion, region);
        break;
    case ImageDefect::HeaderOffset:
        WriteRegion(image, layout::kDirHeaderRegion,
                    {layout::kHeaderBlockBOffset, layout::kHeaderRegionLength, 0});
        break;
    case ImageDefect::HeaderLength:
        WriteRegion(image, layout::kDirHeaderRegion,
                    {layout::kHeaderRegionOffset, layout::kHeaderRegionLength / 2, 0});
        break;
    case ImageDefect::HeaderMagic:
        image[layout::kHeaderBlockAOffset + layout::kHeaderMagic + 3] = 'L';
        // Resealing the block keeps its checksum right, so the magic alone is at fault; the
        // signature and block B cases do the same.
        SealHeaderBlock(image, layout::kHeaderBlockAOffset);
        break;
    case ImageDefect::HeaderSignature:
        image[layout::kHeaderBlockAOffset + layout::kHeaderSignature + 5] ^= 0x01;
        SealHeaderBlock(image, layout::kHeaderBlockAOffset);
        break;
    case ImageDefect::HeaderChecksum:
        // The block is not resealed here, since that would undo the change. SealFirmwareImage
        // leaves block checksums alone, so the wrong value lasts.
        image[layout::kHeaderBlockAOffset + layout::kHeaderChecksum] += 1;
        break;
    case ImageDefect::HeaderBMagic:
        image[layout::kHeaderBlockBOffset + layout::kHeaderMagic] = 'W';
        SealHeaderBlock(image, layout::kHeaderBlockBOffset);
        break;
    case ImageDefect::CodePastEnd:
    case ImageDefect::ImageAPastEnd:
    case ImageDefect::ImageBPastEnd: {
        const std::uint32_t entry = defect == ImageDefect::CodePastEnd ? layout::kDirCodeRegion
                                    : defect == ImageDefect::ImageAPastEnd
                                        ? layout::kDirImageRegionA
                                        : layout::kDirImageRegionB;
        region = ReadRegion(image, entry);
        // Makes the region end one byte past the file: at offset 0x3000 in a file of 0x8000 bytes
        // the length becomes 0x5001 and the end 0x8001. Sealing skips a range that does not fit,
        // so the CRC stays as planned.
        region.length = size - region.offset + 1;
        WriteRegion(image, entry, region);
        break;
    }
    case ImageDefect::NoHeader:
        // An all-zero entry marks the region as absent, and sealing passes over an offset of 0.
        WriteRegion(image, layout::kDirHeaderRegion, {});
        break;
    case ImageDefect::NoImageA:
        WriteRegion(image, layout::kDirImageRegionA, {});
        break;
    default:
        break;
    }
}

void FlipCrc(std::vector<std::uint8_t>& image, std::uint32_t entry) {
    RegionEntry region = ReadRegion(image, entry);
    // Changing one bit of the CRC just sealed guarantees a mismatch while the region's contents
    // stay intact.
    region.crc ^= 1;
    WriteRegion(image, entry, region);
}

// Defects that must survive sealing.
void ApplyAfterSeal(ImageDefect defect, std::vector<std::uint8_t>& image) {
    switch (defect) {
    case ImageDefect::DirChecksum:
        image[layout::kDirChecksum] += 1;
        // Returns instead of breaking, because the update after the switch would repair the
        // checksum just spoiled.
        return;
    case ImageDefect::FileSize:
        StoreLe32(image.data() + layout::kDirFileSize,
                  static_cast<std::uint32_t>(image.size() - 1));
        break;
    case ImageDefect::CodeCrc:
        FlipCrc(image, layout::kDirCodeRegion);
        break;
    case ImageDefect::HeaderCrc:
        FlipCrc(image, layout::kDirHeaderRegion);
        break;
    case ImageDefect::ImageACrc:
        FlipCrc(image, layout::kDirImageRegionA);
        break;
    case ImageDefect::ImageBCrc:
        FlipCrc(image, layout::kDirImageRegionB);
        break;
    default:
        return;
    }
    // Brings the directory checksum into line with the altered field, so that the field itself is
    // the only inconsistency.
    UpdateDirChecksum(image);
}

} // namespace

// Splits everything from kCodeRegionOffset to the end of the file into code, image A and image B,
// with no gaps. Below kFullLayoutMinimum the plan is returned unfilled, which BuildFirmwareImage
// recognises by a versionOffset of 0.
ImagePlan PlanImage(std::uint32_t size) {
    ImagePlan plan;
    if (size < kFullLayoutMinimum) {
        return plan;
    }
    const std::uint32_t rest = size - layout::kCodeRegionOffset;
    // Code gets a quarter rounded down to a multiple of 4, A half of what is left, and B the
    // remainder with any odd byte. For a rest of 1003 that is 248, 377 and 378.
    const std::uint32_t codeLength = (rest / 4) & ~3u;
    const std::uint32_t aLength = (rest - codeLength) / 2;
    const std::uint32_t bLength = rest - codeLength - aLength;
    plan.code = {layout::kCodeRegionOffset, codeLength, 0};
    plan.header = {layout::kHeaderRegionOffset, layout::kHeaderRegionLength, 0};
    plan.imageA = {layout::kCodeRegionOffset + codeLength, aLength, 0};
    plan.imageB = {plan.imageA.offset + aLength, bLength, 0};
    plan.versionOffset = plan.imageB.offset + layout::kVersionInRegion;
    return plan;
}

void SealHeaderBlock(std::vector<std::uint8_t>& image, std::uint32_t blockOffset) {
    // kHeaderChecksum serves as position and as length: the sum covers the bytes in front of the
    // checksum and not the checksum itself, so sealing twice gives the same value.
    image[blockOffset + layout::kHeaderChecksum] =
        Sum8(image.data() + blockOffset, layout::kHeaderChecksum);
}

RegionEntry ReadRegion(const std::vector<std::uint8_t>& image, std::uint32_t entryOffset) {
    return LoadRegionEntry(image.data() + entryOffset);
}

// No bounds are checked here or in ReadRegion; the whole entry must lie inside the image. The
// directory checksum is left to the caller.
void WriteRegion(std::vector<std::uint8_t>& image, std::uint32_t entryOffset,
                 const RegionEntry& region) {
    StoreRegionEntry(image.data() + entryOffset, region);
}

void SealFirmwareImage(std::vector<std::uint8_t>& image) {
    const auto size = static_cast<std::uint32_t>(image.size());
    for (const std::uint32_t entry : kRegionEntries) {
        RegionEntry region = ReadRegion(image, entry);
        // Absent regions are skipped, and so are ranges outside the image, whose CRC would mean
        // reading past the buffer.
        if (region.offset != 0 && RangeInside(region.offset, region.length, size)) {
            region.crc = Crc32(image.data() + region.offset, region.length);
            WriteRegion(image, entry, region);
        }
    }
    StoreLe32(image.data() + layout::kDirFileSize, size);
    // Last, because the sum covers the CRCs and the file size stored above.
    UpdateDirChecksum(image);
}

// Both size checks come before the first write, so a refusal leaves image as it was and explains
// itself in error. On success error is not touched.
bool BuildFirmwareImage(const ImageRecipe& recipe, std::vector<std::uint8_t>& image,
                        std::string& error) {
    if (recipe.size < layout::kMinimumImageSize) {
        error = "an image needs at least " + std::to_string(layout::kMinimumImageSize) + " bytes";
        return false;
    }
    if (recipe.size < kFullLayoutMinimum && NeedsFullLayout(recipe.defect)) {
        error = "defect " + std::string(ImageDefectName(recipe.defect)) + " needs at least " +
                std::to_string(kFullLayoutMinimum) + " bytes";
        return false;
    }
    image.assign(recipe.size, 0);
    FillContent(recipe, image);
    WriteHeaderBlock(image, layout::kHeaderBlockAOffset);
    WriteHeaderBlock(image, layout::kHeaderBlockBOffset);

    // The directory's uninterpreted bytes are zero.
    std::fill_n(image.begin() + layout::kDirectoryOffset, layout::kDirectoryLength,
                std::uint8_t{0});
    std::copy(layout::kImageSignature.begin(), layout::kImageSignature.end(),
              image.begin() + layout::kDirSignature);

    const ImagePlan plan = PlanImage(recipe.size);
    // An image too small for the full layout keeps zero region entries and carries no version.
    if (plan.versionOffset != 0) {
        WriteRegion(image, layout::kDirCodeRegion, plan.code);
        WriteRegion(image, layout::kDirHeaderRegion, plan.header);
        WriteRegion(image, layout::kDirImageRegionA, plan.imageA);
        WriteRegion(image, layout::kDirImageRegionB, plan.imageB);
        StoreLe32(image.data() + layout::kDirVersionRecordOffset, plan.imageB.offset);
        std::copy(recipe.version.begin(), recipe.version.end(), image.begin() + plan.versionOffset);
    }

    // The order matters: sealing makes the sums agree with the first kind of defect, but would
    // wipe out the second kind if that were applied earlier.
    ApplyBeforeSeal(recipe.defect, image);
    SealFirmwareImage(image);
    ApplyAfterSeal(recipe.defect, image);
    return true;
}

std::vector<std::uint8_t> BuildFirmwareImage(const ImageRecipe& recipe) {
    std::vector<std::uint8_t> image;
    std::string error;
    // The error text is dropped here, so an empty vector is the caller's only sign of a refused
    // recipe.
    if (!BuildFirmwareImage(recipe, image, error)) {
        image.clear();
    }
    return image;
}

std::string_view ImageDefectName(ImageDefect defect) {
    for (const auto& entry : kDefectNames) {
        if (entry.defect == defect) {
            return entry.name;
        }
    }
    // Reached only for a value that is not in the table.
    return "?";
}

// The match is exact, including case, and "none" yields ImageDefect::None rather than nullopt.
std::optional<ImageDefect> ParseImageDefect(std::string_view name) {
    for (const auto& entry : kDefectNames) {
        if (entry.name == name) {
            return entry.defect;
        }
    }
    return std::nullopt;
}

std::span<const ImageDefect> AllImageDefects() {
    // The span refers to a constant with static storage, so it stays valid for the whole run.
    return kAllDefects;
}

// Separators are dropped wherever they stand, even inside a byte, and only the number of digits
// counts: "1A_2B" and "1A2B" both contribute the bytes 0x1A and 0x2B.
std::optional<std::array<std::uint8_t, layout::kVersionLength>>
ParseVersionBytes(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        // The cast matters where char is signed: a negative value other than EOF is undefined for
        // isxdigit.
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits.push_back(c);
        } else if (c != ' ' && c != '_' && c != '-' && c != ':') {
            return std::nullopt;
        }
    }
    if (digits.size() != 2 * layout::kVersionLength) {
        return std::nullopt;
    }
    std::array<std::uint8_t, layout::kVersionLength> version{};
    for (std::size_t i = 0; i < layout::kVersionLength; ++i) {
        // Only hex digits were collected, so stoul cannot throw here, and two of them give at most
        // 0xFF.
        version[i] = static_cast<std::uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    }
    return version;
}

} // namespace nimbrel
