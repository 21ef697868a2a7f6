#include "image/FirmwareImage.h"

#include "image/ImageLayout.h"
#include "image/ValidateImage.h"

#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>

namespace nimbrel {
namespace {

enum class LoadResult { Loaded, OpenFailed, NoMemory };

LoadResult LoadWholeFile(const std::string& path, std::uint64_t limit,
                         std::vector<std::uint8_t>& data) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        return LoadResult::OpenFailed; // opens on some systems, but has no bytes to read
    }
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        return LoadResult::OpenFailed;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (!file || end < 0) {
        return LoadResult::OpenFailed;
    }
    const auto length = static_cast<std::uint64_t>(end);
    if (length > limit || length > std::numeric_limits<std::uint32_t>::max()) {
        return LoadResult::NoMemory;
    }
    try {
        data.assign(static_cast<std::size_t>(length), 0);
    } catch (const std::bad_alloc&) {
        return LoadResult::NoMemory;
    } catch (const std::length_error&) {
        return LoadResult::NoMemory;
    }
    file.seekg(0, std::ios::beg);
    if (length > 0) {
        file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(length));
        // A short read (file shrank, directory, I/O error) is as good as not opened.
        if (static_cast<std::uint64_t>(file.gcount()) != length) {
            return LoadResult::OpenFailed;
        }
    }
    return LoadResult::Loaded;
}

} // namespace

std::string FileCheckText(StatusCode result, std::string_view path) {
    switch (result) {
    case StatusCode::FileMissing:
        return "An Ombrel/R ROM file must be designated!!!";
    case StatusCode::FileOpenFail:
        return "Can't open file: " + std::string(path) + "!!!";
    case StatusCode::FileMemoryFail:
        return "Allocate memory for SPI ROM file fail!!!";
    case StatusCode::FileInvalid:
        return "[" + std::string(path) +
               "] is not a valid Orvik SPI ROM file!!!\nPlease select another Orvik ROM file";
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
            if (options.updateFirmware && !ValidateFirmwareImage(data.data(), size)) {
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
