#pragma once
// The trusted-keys folder on a POSIX file system: the folder and each key owned by one user
// (root on a line machine, the running user for the bench) and writable by nobody else.

#include "platform/TrustedKeyFolder.h"

#include <filesystem>
#include <sys/types.h>

namespace nimbrel::linux_platform {

inline constexpr char kTrustedKeysFolder[] = "/etc/nimbrelwin/trusted-keys";

class PosixTrustedKeyFolder final : public TrustedKeyFolder {
  public:
    PosixTrustedKeyFolder(std::filesystem::path folder, uid_t owner)
        : folder_(std::move(folder)), owner_(owner) {}

    std::string Where() const override { return folder_.string(); }
    KeyFolderRead ReadKeyFiles() const override;

  private:
    std::filesystem::path folder_;
    uid_t owner_;
};

} // namespace nimbrel::linux_platform
