/*
 * Asks the standard library for the current directory through its non-throwing overload, turning a
 * failure into an empty string.
 */
#include "platform/linux/CurrentDirectory.h"

#include <filesystem>

namespace nimbrel::linux_platform {

std::string ProcessCurrentDirectory() {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::current_path(ec);
    return ec ? std::string() : path.string();
}

} // namespace nimbrel::linux_platform
