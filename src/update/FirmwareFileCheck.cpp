#include "update/FirmwareFileCheck.h"

#include <initializer_list>

namespace nimbrel {
namespace {

// Appends in place: GCC 12 at -O3 sees a false overlap in "literal" + std::string.
std::string Joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) {
        text.append(part);
    }
    return text;
}

constexpr StatusCode StatusOf(ImageLoad load) {
    switch (load) {
    case ImageLoad::Loaded:
        return StatusCode::FileCheckPass;
    case ImageLoad::NoPath:
        return StatusCode::FileMissing;
    case ImageLoad::NotReadable:
        return StatusCode::FileOpenFail;
    case ImageLoad::TooLarge:
        return StatusCode::FileMemoryFail;
    case ImageLoad::Refused:
        break;
    }
    return StatusCode::FileInvalid;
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
    const StatusCode result = StatusOf(LoadFirmwareImage(firmwarePath, options, image));
    if (showMessage && message) {
        message(FileCheckText(result, image.path));
    }
    return result;
}

} // namespace nimbrel
