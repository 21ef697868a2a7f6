#pragma once

#include <cstdint>

namespace nimbrel {

// True when the bytes form a complete, intact firmware image. Never reads outside
// data[0..size): a file too short for its directory, or a region reaching past the end,
// is invalid.
bool ValidateFirmwareImage(const std::uint8_t* data, std::uint32_t size);

// True when a flash's contents begin with a whole, valid image: as many bytes as the image's
// directory says the image has, validated as a loaded image is.
bool FlashHoldsValidImage(const std::uint8_t* contents, std::uint32_t size);

} // namespace nimbrel
