#pragma once

#include <string>
#include <string_view>

namespace nimbrel::linux_platform {

// The running program's own file, links resolved; fallback (argv[0]) when the system cannot
// tell.
std::string ExecutablePath(std::string_view fallback);

} // namespace nimbrel::linux_platform
