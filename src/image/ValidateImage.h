#pragma once

#include <cstdint>

namespace nimbrel {

// True when the bytes form a complete, intact firmware image. Never reads outside
// data[0..size): a file too short for its directory, or a region reaching past the end,
// is invalid.
bool ValidateFirmwareImage(const std::uint8_t* data, std::uint32_t size);

} // namespace nimbrel
