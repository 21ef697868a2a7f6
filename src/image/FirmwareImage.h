#pragma once
// The loaded firmware image file and the check that loads it.

#include "image/ImageSignature.h"
#include "update/StatusCode.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

class TrustedKeyFolder;

struct FirmwareImage {
    std::string path;               // the firmware path at load time, for messages
    std::vector<std::uint8_t> data; // whole file; empty unless the last load passed
    std::uint32_t size = 0;         // file length in bytes
    ImageSignature signature = {};  // what the last load found of its signature
};

struct FileCheckOptions {
    // Validate the image before accepting it.
    bool updateFirmware = false;
    // Only the register table will be written: refuse files too short to hold it.
    bool registerTableOnly = false;
    // Largest file the check will hold in memory; bigger files fail as out of memory.
    std::uint64_t allocationLimit = std::numeric_limits<std::uint32_t>::max();
    // Trusted keys: when the folder holds any, the loaded bytes must carry a signature by one
    // of them (checked before anything else looks at them); null: no check.
    const TrustedKeyFolder* trustedKeys = nullptr;
};

// Receives the outcome text for the operator (OK box, information icon).
using FileCheckMessage = std::function<void(std::string_view text)>;

// Loads firmwarePath into image, checks its signature when trusted keys ask for one and, for
// an update, validates it. Returns FileCheckPass, FileMissing, FileOpenFail, FileMemoryFail or
// FileInvalid (also for a refused signature, whose reason is in image.signature). With
// showMessage set, message (if any) gets the outcome text.
StatusCode CheckFirmwareFile(std::string_view firmwarePath, const FileCheckOptions& options,
                             bool showMessage, const FileCheckMessage& message,
                             FirmwareImage& image);

// Operator texts of the file check (they differ from the slot texts of the codes).
std::string FileCheckText(StatusCode result, std::string_view path);

} // namespace nimbrel
