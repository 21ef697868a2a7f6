#include "platform/linux/KernelLockdown.h"

#include "platform/linux/Descriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <string>

namespace nimbrel::linux_platform {

namespace {

// Far more than the three words the file holds.
constexpr std::size_t kMostBytes = 256;

} // namespace

std::filesystem::path LockdownFile(const std::filesystem::path& sysfsRoot) {
    return sysfsRoot / "kernel" / "security" / "lockdown";
}

std::optional<LockdownMode> ParseLockdownMode(std::string_view text) {
    const std::size_t open = text.find('[');
    const std::size_t close = text.find(']', open == std::string_view::npos ? 0 : open);
    if (open == std::string_view::npos || close == std::string_view::npos ||
        text.find('[', open + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view word = text.substr(open + 1, close - open - 1);
    if (word == "none") {
        return LockdownMode::None;
    }
    if (word == "integrity") {
        return LockdownMode::Integrity;
    }
    if (word == "confidentiality") {
        return LockdownMode::Confidentiality;
    }
    return std::nullopt;
}

LockdownReading ReadLockdownMode(SysfsFileCalls& calls, const std::filesystem::path& file) {
    const Descriptor fd(calls.Open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        const int error = errno;
        // No lockdown support in the kernel (or no securityfs): nothing is locked down.
        if (error == ENOENT || error == ENOTDIR) {
            return {LockdownMode::None, 0};
        }
        return {std::nullopt, error};
    }
    std::string text(kMostBytes, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n =
            calls.Pread(fd.Get(), text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return {std::nullopt, errno};
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return {ParseLockdownMode(text), 0};
}

} // namespace nimbrel::linux_platform
