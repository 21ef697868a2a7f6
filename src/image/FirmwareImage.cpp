#include "image/FirmwareImage.h"

#include "image/ImageLayout.h"
#include "image/ValidateImage.h"
#include "platform/RegularFile.h"

#include <algorithm>
#include <initializer_list>
#include <limits>

namespace nimbrel {
namespace {

enum class LoadResult { Loaded, OpenFailed, NoMemory };

LoadResult LoadWholeFile(const std::string& path, std::uint64_t limit,
                         std::vector<std::uint8_t>& data) {
    // The image's size field is 32 bits wide: a longer file can never be held.
    limit = std::min<std::uint64_t>(limit, std::numeric_limits<std::uint32_t>::max());
    switch (ReadRegularFile(path, limit, data)) {
    case FileReadResult::Read:
        return LoadResult::Loaded;
    case FileReadResult::TooLarge:
    case FileReadResult::NoMemory:
        return LoadResult::NoMemory;
    case FileReadResult::NotReadable:
        break;
    }
    return LoadResult::OpenFailed;
}

// Appends in place: GCC 12 at -O3 sees a false overlap in "literal" + std::string.
std::string Joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) {
        text.append(part);
    }
    return text;
}

} // namespace

std::string FileCheckText(StatusCode result, std::string_view path) {
    switch (result) {
    case StatusCode::FileMissing:
        return "An Ombrel/R ROM file must be designated!!!";
    case StatusCode::FileOpenFail:
        return Joined({"Can't open file: ", path, "!!!"});
    case StatusCode::FileMemoryFail:
        return "Allocate memory for SPI ROM file fail!!!";
    case StatusCode::FileInvalid:
        return Joined(
            {"[", path,
             "] is not a valid Orvik SPI ROM file!!!\nPlease select another Orvik ROM file"});
    case StatusCode::FileCheckPass:
        return "Check the firmware file pass.";
    default:
        return std::string(StatusText(result));
    }
}

StatusCode CheckFirmwareFile(std::string_view firmwarePath, const FileCheckOptions& options,
                             bool showMessage, const FileCheckMessage& message,
                             FirmwareImage& image) {
    image.path.assign(firmwarePath);
    image.size = 0;
    image.data.clear();
    image.data.shrink_to_fit();
    image.signature = {};

    StatusCode result = StatusCode::FileCheckPass;
    if (image.path.empty()) {
        result = StatusCode::FileMissing;
    } else {
        std::vector<std::uint8_t> data;
        switch (LoadWholeFile(image.path, options.allocationLimit, data)) {
        case LoadResult::OpenFailed:
            result = StatusCode::FileOpenFail;
            break;
        case LoadResult::NoMemory:
            result = StatusCode::FileMemoryFail;
            break;
        case LoadResult::Loaded: {
            const auto size = static_cast<std::uint32_t>(data.size());
            if (options.trustedKeys != nullptr) {
                image.signature = CheckImageSignature(*options.trustedKeys, image.path, data);
            }
            if (image.signature.required && !image.signature.passed) {
                result = StatusCode::FileInvalid;
            } else if (options.updateFirmware && !ValidateFirmwareImage(data.data(), size)) {
                result = StatusCode::FileInvalid;
            } else if (options.registerTableOnly && size < layout::kRegisterTableLength) {
                // Writing the register table from a shorter file would erase the part
                // and report a pass; refuse it like an invalid image.
                result = StatusCode::FileInvalid;
            } else {
                image.data = std::move(data);
                image.size = size;
            }
            break;
        }
        }
    }

    if (showMessage && message) {
        message(FileCheckText(result, image.path));
    }
    return result;
}

} // namespace nimbrel
