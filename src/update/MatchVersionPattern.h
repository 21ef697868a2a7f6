#pragma once
// The "/L" firmware version restriction: a pattern where each upper-case X stands for any
// one character of the controller's version text.

#include <string_view>

namespace nimbrel {

inline constexpr int kVersionMatch = 0;
inline constexpr int kVersionTooLong = -1;
inline constexpr int kVersionMismatch = -2;

// 0 when the version matches the pattern (case ignored), -1 when either text has 16
// characters or more, -2 otherwise. An X at exactly the version's length ends the pattern
// there, so "12X4" matches "12".
int MatchVersionPattern(std::string_view pattern, std::string_view version);

} // namespace nimbrel
