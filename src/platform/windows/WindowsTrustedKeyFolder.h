#pragma once
// The trusted-keys folder on Windows: the folder and each key owned by the administrators or
// the system (for the bench also the running user) and writable by nobody else. The folders
// above it, up to `top`, are owned by those or the running user, and nobody else may delete or
// rename what is in them: whoever could would move the keys away and so switch the check off.

#include "platform/TrustedKeyFolder.h"

#include <string>

namespace nimbrel::windows_platform {

// The ProgramData folder from the known-folder API (never the environment), and
// "<ProgramData>\NimbrelWin\trusted-keys" in it; empty when the system does not say where it is.
std::string ProgramDataFolder();
std::string ProgramDataTrustedKeysFolder();

class WindowsTrustedKeyFolder final : public TrustedKeyFolder {
  public:
    // folder, top: UTF-8 full paths; top is folder itself or a folder above it (ProgramData on
    // a line machine).
    WindowsTrustedKeyFolder(std::string folder, bool runningUserTrusted, std::string top)
        : folder_(std::move(folder)), top_(std::move(top)),
          runningUserTrusted_(runningUserTrusted) {}

    std::string Where() const override { return folder_; }
    KeyFolderRead ReadKeyFiles() const override;

  private:
    std::string folder_;
    std::string top_;
    bool runningUserTrusted_;
};

} // namespace nimbrel::windows_platform
