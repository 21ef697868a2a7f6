#pragma once
// The six firmware version bytes a flash image carries, and their text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace nimbrel {

using FlashVersionBytes = std::array<std::uint8_t, 6>;

// "%02X%02X%02X_%02X_%02X_%02X"
std::string FormatFlashVersion(const FlashVersionBytes& version);

// The version's text, or "None" when there is none.
std::string FlashVersionText(const std::optional<FlashVersionBytes>& version);

} // namespace nimbrel
