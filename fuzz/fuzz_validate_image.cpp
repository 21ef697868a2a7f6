// Firmware image files and flash contents come from outside: validation and the version
// lookup must judge any bytes without reading past them.

#include "image/ImageBuilder.h"
#include "image/ValidateImage.h"
#include "update/ControllerInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0x100000) {
        return 0;
    }
    std::vector<std::uint8_t> bytes(data, data + size);
    // An uninterpreted directory byte asks for sums and CRCs to be made consistent, so the
    // later checks are reached instead of every input failing at the checksum.
    constexpr std::size_t kSealFlag = 0x2F8;
    if (size >= nimbrel::layout::kMinimumImageSize && (bytes[kSealFlag] & 1) != 0) {
        nimbrel::SealFirmwareImage(bytes);
    }
    // An exact-size copy, so any read past the end is caught.
    auto copy = std::make_unique<std::uint8_t[]>(size);
    if (size != 0) {
        std::memcpy(copy.get(), bytes.data(), size);
    }
    const auto length = static_cast<std::uint32_t>(size);
    (void)nimbrel::ValidateFirmwareImage(copy.get(), length);
    const auto version = nimbrel::FindFlashVersion(copy.get(), length);
    if (version && nimbrel::FormatFlashVersion(*version).size() != 15) {
        __builtin_trap();
    }
    return 0;
}
