#pragma once
// Hex digits and "0x" numbers, as the text files and reports write hardware values.

#include <cstdint>
#include <cstdio>
#include <string>

namespace nimbrel {

// Value of one hex digit in either case; -1 when c is not a hex digit.
constexpr int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "0x" and at least `digits` upper-case hex digits: Hex(0x1A5, 4) is "0x01A5".
inline std::string Hex(std::uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

} // namespace nimbrel
