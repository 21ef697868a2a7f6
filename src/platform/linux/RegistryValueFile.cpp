/*
 * Writes a 32-bit value as one fixed-width text line and reads it back, also accepting lower-case
 * digits.
 */
#include "platform/linux/RegistryValueFile.h"

#include <charconv>
#include <cstdio>

namespace nimbrel::linux_platform {
namespace {

constexpr std::string_view kDwordTag = "REG_DWORD 0x";
constexpr std::size_t kDigits = 8;

} // namespace

std::string FormatDwordValueFile(std::uint32_t data) {
    char text[32];
    std::snprintf(text, sizeof text, "REG_DWORD 0x%08X\n", static_cast<unsigned>(data));
    return text;
}

std::optional<std::uint32_t> ParseDwordValueFile(std::string_view content) {
    // The tag has 12 characters, so only a text of 12 + 8 + 1 = 21 can pass.
    if (!content.starts_with(kDwordTag) || !content.ends_with('\n') ||
        content.size() != kDwordTag.size() + kDigits + 1) {
        return std::nullopt;
    }
    const std::string_view digits = content.substr(kDwordTag.size(), kDigits);
    std::uint32_t data = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), data, 16);
    // from_chars stops at the first non-hex character without an error, so the end must be checked
    // as well.
    if (ec != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return data;
}

} // namespace nimbrel::linux_platform
