/*
 * Reads the kernel's /proc/self/exe link without throwing; an error or an empty target yields the
 * caller's fallback instead.
 */
#include "platform/linux/ExecutablePath.h"

#include <filesystem>
#include <system_error>

namespace nimbrel::linux_platform {

std::string ExecutablePath(std::string_view fallback) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec || path.empty() ? std::string(fallback) : path.string();
}

} // namespace nimbrel::linux_platform
