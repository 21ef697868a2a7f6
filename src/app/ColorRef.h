#pragma once
// Colours as the controls take them: 0x00BBGGRR, the way the window system stores them.

#include <cstdint>

namespace nimbrel {

// kColorNotSet (all bits set) means "not set".
using ColorRef = std::uint32_t;
inline constexpr ColorRef kColorNotSet = 0xFFFFFFFFu;

constexpr ColorRef Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return ColorRef{r} | (ColorRef{g} << 8) | (ColorRef{b} << 16);
}
constexpr std::uint8_t RedOf(ColorRef c) {
    return static_cast<std::uint8_t>(c & 0xFF);
}
constexpr std::uint8_t GreenOf(ColorRef c) {
    return static_cast<std::uint8_t>((c >> 8) & 0xFF);
}
constexpr std::uint8_t BlueOf(ColorRef c) {
    return static_cast<std::uint8_t>((c >> 16) & 0xFF);
}

} // namespace nimbrel
