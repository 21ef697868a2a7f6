#include "image/FirmwareImage.h"

#include "image/ImageLayout.h"
#include "image/ValidateImage.h"
#include "platform/RegularFile.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace nimbrel {
namespace {

ImageLoad LoadWholeFile(const std::string& path, std::uint64_t limit,
                        std::vector<std::uint8_t>& data) {
    // The image's size field is 32 bits wide: a longer file can never be held.
    limit = std::min<std::uint64_t>(limit, std::numeric_limits<std::uint32_t>::max());
    switch (ReadRegularFile(path, limit, data)) {
    case FileReadResult::Read:
        return ImageLoad::Loaded;
    case FileReadResult::TooLarge:
    case FileReadResult::NoMemory:
        return ImageLoad::TooLarge;
    case FileReadResult::NotReadable:
        break;
    }
    return ImageLoad::NotReadable;
}

} // namespace

ImageLoad LoadFirmwareImage(std::string_view path, const FileCheckOptions& options,
                            FirmwareImage& image) {
    image.path.assign(path);
    image.size = 0;
    image.data.clear();
    image.data.shrink_to_fit();
    image.signature = {};

    if (image.path.empty()) {
        return ImageLoad::NoPath;
    }
    std::vector<std::uint8_t> data;
    if (const ImageLoad read = LoadWholeFile(image.path, options.allocationLimit, data);
        read != ImageLoad::Loaded) {
        return read;
    }
    const auto size = static_cast<std::uint32_t>(data.size());
    if (options.trustedKeys != nullptr) {
        image.signature = CheckImageSignature(*options.trustedKeys, image.path, data);
    }
    if (image.signature.required && !image.signature.passed) {
        return ImageLoad::Refused;
    }
    if (options.updateFirmware && !ValidateFirmwareImage(data.data(), size)) {
        return ImageLoad::Refused;
    }
    if (options.registerTableOnly && size < layout::kRegisterTableLength) {
        // Writing the register table from a shorter file would erase the part and report a
        // pass; refuse it like an invalid image.
        return ImageLoad::Refused;
    }
    image.data = std::move(data);
    image.size = size;
    return ImageLoad::Loaded;
}

} // namespace nimbrel
