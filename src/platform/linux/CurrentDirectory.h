#pragma once

#include <string>

namespace nimbrel::linux_platform {

// The process's current directory; empty when it cannot be obtained.
std::string ProcessCurrentDirectory();

} // namespace nimbrel::linux_platform
