#pragma once
// The loaded firmware image file and its loading: read whole, signature, validation.

#include "image/ImageSignature.h"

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

// What a load came to; the update engine tells the operator and the slots.
enum class ImageLoad : std::uint8_t {
    Loaded,
    NoPath,      // no file named
    NotReadable, // missing, not a regular file, or unreadable
    TooLarge,    // over the allocation limit, or memory ran out
    Refused,     // a refused signature, not a valid image, or too short for the register table
};

// Loads path into image (replaced whatever the outcome; data and size stay empty unless
// Loaded), checks its signature when trusted keys ask for one and, for an update, validates
// it. A refused signature's reason is in image.signature.
ImageLoad LoadFirmwareImage(std::string_view path, const FileCheckOptions& options,
                            FirmwareImage& image);

} // namespace nimbrel
