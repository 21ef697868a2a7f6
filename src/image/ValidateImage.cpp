#include "image/ValidateImage.h"

#include "image/Checksums.h"
#include "image/ImageLayout.h"

#include <algorithm>

namespace nimbrel {
namespace {

bool HasSignature(const std::uint8_t* at) {
    return std::equal(kImageSignature.begin(), kImageSignature.end(), at);
}

bool HeaderBlockValid(const std::uint8_t* block) {
    return std::equal(kHeaderMagicBytes.begin(), kHeaderMagicBytes.end(), block + kHeaderMagic) &&
           HasSignature(block + kHeaderSignature) &&
           Sum8(block, kHeaderChecksum) == block[kHeaderChecksum];
}

bool RegionCrcMatches(const std::uint8_t* data, std::uint32_t size, const RegionEntry& region) {
    if (!RangeInside(region.offset, region.length, size)) {
        return false;
    }
    return Crc32(data + region.offset, region.length) == region.crc;
}

} // namespace

bool ValidateFirmwareImage(const std::uint8_t* data, std::uint32_t size) {
    if (data == nullptr || size < kMinimumImageSize) {
        return false;
    }
    if (!HasSignature(data + kDirSignature)) {
        return false;
    }
    if (Sum8(data + kDirectoryOffset, kDirectoryLength - 1) != data[kDirChecksum]) {
        return false;
    }
    if (LoadLe32(data + kDirFileSize) != size) {
        return false;
    }

    const RegionEntry code = LoadRegionEntry(data + kDirCodeRegion);
    const RegionEntry header = LoadRegionEntry(data + kDirHeaderRegion);
    const RegionEntry imageA = LoadRegionEntry(data + kDirImageRegionA);
    const RegionEntry imageB = LoadRegionEntry(data + kDirImageRegionB);

    if (code.offset != 0) {
        if (code.offset != kCodeRegionOffset || !RegionCrcMatches(data, size, code)) {
            return false;
        }
    }
    if (header.offset == 0) {
        if (imageA.offset != 0) {
            return false;
        }
    } else if (header.offset != kHeaderRegionOffset || header.length != kHeaderRegionLength ||
               !RegionCrcMatches(data, size, header)) {
        return false;
    }
    if (header.offset != 0 && !HeaderBlockValid(data + kHeaderBlockAOffset)) {
        return false;
    }
    if (imageB.offset != 0 && !HeaderBlockValid(data + kHeaderBlockBOffset)) {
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

} // namespace nimbrel
