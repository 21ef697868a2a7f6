#pragma once
// Value of one hex digit in either case, for the bench's text fields.

namespace nimbrel::sim {

// -1 when c is not a hex digit.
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

} // namespace nimbrel::sim
