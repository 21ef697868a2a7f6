#include "update/MatchVersionPattern.h"

#include <cstddef>
#include <string>

namespace nimbrel {

namespace {

constexpr std::size_t kMaxTextLength = 16;

char FoldAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Bytes of 0x80 and above (the code page's own letters, lead and trail bytes) are compared
// as they are: folding them byte by byte could merge distinct multibyte characters.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

int MatchVersionPattern(std::string_view pattern, std::string_view version) {
    if (pattern.size() >= kMaxTextLength || version.size() >= kMaxTextLength) {
        return kVersionTooLong;
    }
    std::string resolved;
    resolved.reserve(pattern.size());
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        if (pattern[k] != 'X') {
            resolved.push_back(pattern[k]);
        } else if (k < version.size()) {
            resolved.push_back(version[k]);
        } else if (k == version.size()) {
            break; // the version's end takes the wildcard's place and ends the pattern
        } else {
            // Beyond the version's end: the pattern is already longer than the version.
            resolved.push_back('X');
        }
    }
    return EqualIgnoringCase(resolved, version) ? kVersionMatch : kVersionMismatch;
}

} // namespace nimbrel
