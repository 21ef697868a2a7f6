#pragma once
// The recovery store in one folder: under ProgramData on a real machine, made with an access
// list for administrators and the system only; beside the persisted flash on the bench.

#include "platform/FolderRecoveryStore.h"

#include <string>

namespace nimbrel::windows_platform {

// "<ProgramData>\NimbrelWin\recovery" from the known-folder API (never the environment);
// empty when the system does not say where ProgramData is.
std::string ProgramDataRecoveryFolder();

class WindowsRecoveryStore final : public FolderRecoveryStore {
  public:
    // folder: UTF-8. guarded: the folder is made with an access list that admits only
    // administrators and the system, and a folder that exists already is used only when its
    // owner is one of them (or the running user) and nobody else may write it.
    WindowsRecoveryStore(std::string folder, bool guarded)
        : folder_(std::move(folder)), guarded_(guarded) {}

    std::string Where() const override { return folder_; }

  private:
    Folder CheckFolder(std::string& problem) const override;
    bool MakeFolder(std::string& problem) const override;
    std::string PathOf(std::string_view name) const override {
        return folder_ + "\\" + std::string(name);
    }
    RecoveryRead ReadRecord(const std::string& path, std::string& bytes,
                            std::string& problem) const override;
    std::vector<std::string> FileNames() const override;
    std::string WithSystemReason(const std::string& what) const override;

    std::string folder_;
    bool guarded_;
};

} // namespace nimbrel::windows_platform
