#pragma once
// The trusted-keys folder on a POSIX file system: the folder and each key owned by one user
// (root on a line machine, the running user for the bench) and writable by nobody else. Every
// folder above it, up to `top`, is judged too: whoever may rename an entry there can move the
// keys away and so switch the check off.

#include "platform/TrustedKeyFolder.h"

#include <filesystem>
#include <sys/types.h>

namespace nimbrel::linux_platform {

inline constexpr char kTrustedKeysFolder[] = "/etc/nimbrelwin/trusted-keys";

class PosixTrustedKeyFolder final : public TrustedKeyFolder {
  public:
    // top: the highest folder judged, folder itself or one above it ("/" on a line machine).
    PosixTrustedKeyFolder(std::filesystem::path folder, uid_t owner,
                          std::filesystem::path top = "/")
        : folder_(std::move(folder)), owner_(owner), top_(std::move(top)) {}

    std::string Where() const override { return folder_.string(); }
    KeyFolderRead ReadKeyFiles() const override;

  private:
    std::filesystem::path folder_;
    uid_t owner_;
    std::filesystem::path top_;
};

} // namespace nimbrel::linux_platform
