#pragma once
// The product version, as --version and the run report give it; the dialog title shows the
// same four numbers.

#include <string_view>

namespace nimbrel {

inline constexpr std::string_view kProgramName = "nimbrelwin";
inline constexpr std::string_view kProductVersion = "1.2.4.4";

} // namespace nimbrel
