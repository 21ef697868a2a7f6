#pragma once
// The product version, as --version and the run report give it; the dialog title shows the
// same four numbers. The program's name is kProgramName (app/TextPrompter.h).

#include <string_view>

namespace nimbrel {

inline constexpr std::string_view kProductVersion = "1.2.4.4";

} // namespace nimbrel
