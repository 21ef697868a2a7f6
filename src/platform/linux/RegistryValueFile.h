#pragma once
// What a registry store's value file holds: "REG_DWORD 0x0000000A\n", nothing else.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::linux_platform {

std::string FormatDwordValueFile(std::uint32_t data);

// The data of a value file's text; nullopt unless it is exactly one REG_DWORD line with eight
// hex digits.
std::optional<std::uint32_t> ParseDwordValueFile(std::string_view content);

} // namespace nimbrel::linux_platform
