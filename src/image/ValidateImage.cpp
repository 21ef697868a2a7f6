/*
 * Decides whether a byte buffer is an intact firmware image, stopping at the first check that
 * fails. The directory's signature, checksum and file size come first, because the region entries
 * used afterwards are read from it. A flash is judged by the same checks, with the image length
 * taken from its own directory.
 */
#include "image/ValidateImage.h"

#include "image/Checksums.h"
#include "image/ImageLayout.h"

#include <algorithm>

namespace nimbrel {
namespace {

bool HasSignature(const std::uint8_t* at) {
    return std::equal(layout::kImageSignature.begin(), layout::kImageSignature.end(), at);
}

// Makes no range check: blocks A and B end at 0x130 and 0x1B0, below the 0x300 bytes the caller
// has already required.
bool HeaderBlockValid(const std::uint8_t* block) {
    return std::equal(layout::kHeaderMagicBytes.begin(), layout::kHeaderMagicBytes.end(),
                      block + layout::kHeaderMagic) &&
           HasSignature(block + layout::kHeaderSignature) &&
           Sum8(block, layout::kHeaderChecksum) == block[layout::kHeaderChecksum];
}

bool RegionCrcMatches(const std::uint8_t* data, std::uint32_t size, const RegionEntry& region) {
    // Must precede Crc32, since the entry comes from the file: offset 0x2000 with length 0xE001 in
    // a 0x10000-byte file ends one byte too far and fails.
    if (!RangeInside(region.offset, region.length, size)) {
        return false;
    }
    return Crc32(data + region.offset, region.length) == region.crc;
}

} // namespace

bool ValidateFirmwareImage(const std::uint8_t* data, std::uint32_t size) {
    if (data == nullptr || size < layout::kMinimumImageSize) {
        return false;
    }
    if (!HasSignature(data + layout::kDirSignature)) {
        return false;
    }
    if (Sum8(data + layout::kDirectoryOffset, layout::kDirectoryLength - 1) !=
        data[layout::kDirChecksum]) {
        return false;
    }
    // An exact match, so a padded file fails just as a truncated one does.
    if (LoadLe32(data + layout::kDirFileSize) != size) {
        return false;
    }

    const RegionEntry code = LoadRegionEntry(data + layout::kDirCodeRegion);
    const RegionEntry header = LoadRegionEntry(data + layout::kDirHeaderRegion);
    const RegionEntry imageA = LoadRegionEntry(data + layout::kDirImageRegionA);
    const RegionEntry imageB = LoadRegionEntry(data + layout::kDirImageRegionB);

    if (code.offset != 0) {
        if (code.offset != layout::kCodeRegionOffset || !RegionCrcMatches(data, size, code)) {
            return false;
        }
    }
    // Header region and image A are accepted only as a pair; the opposite half, a header without
    // image A, is refused further down.
    if (header.offset == 0) {
        if (imageA.offset != 0) {
            return false;
        }
    } else if (header.offset != layout::kHeaderRegionOffset ||
               header.length != layout::kHeaderRegionLength ||
               !RegionCrcMatches(data, size, header)) {
        return false;
    }
    if (header.offset != 0 && !HeaderBlockValid(data + layout::kHeaderBlockAOffset)) {
        return false;
    }
    if (imageB.offset != 0 && !HeaderBlockValid(data + layout::kHeaderBlockBOffset)) {
        return false;
    }
    if (imageA.offset == 0) {
        return header.offset == 0;
    }
    if (!RegionCrcMatches(data, size, imageA)) {
        return false;
    }
    return imageB.offset == 0 || RegionCrcMatches(data, size, imageB);
}

bool FlashHoldsValidImage(const std::uint8_t* contents, std::uint32_t size) {
    if (contents == nullptr || size < layout::kMinimumImageSize) {
        return false;
    }
    // Bytes after the image are ignored. A length below 0x300 passes the comparison but fails
    // ValidateFirmwareImage's minimum.
    const std::uint32_t imageSize = LoadLe32(contents + layout::kDirFileSize);
    return imageSize <= size && ValidateFirmwareImage(contents, imageSize);
}

} // namespace nimbrel
