#pragma once
// The trusted-keys folder on Windows: the folder and each key owned by the administrators or
// the system (for the bench also the running user) and writable by nobody else.

#include "platform/TrustedKeyFolder.h"

#include <string>

namespace nimbrel::windows_platform {

// "<ProgramData>\NimbrelWin\trusted-keys" from the known-folder API (never the environment);
// empty when the system does not say where ProgramData is.
std::string ProgramDataTrustedKeysFolder();

class WindowsTrustedKeyFolder final : public TrustedKeyFolder {
  public:
    // folder: UTF-8.
    WindowsTrustedKeyFolder(std::string folder, bool runningUserTrusted)
        : folder_(std::move(folder)), runningUserTrusted_(runningUserTrusted) {}

    std::string Where() const override { return folder_; }
    KeyFolderRead ReadKeyFiles() const override;

  private:
    std::string folder_;
    bool runningUserTrusted_;
};

} // namespace nimbrel::windows_platform
