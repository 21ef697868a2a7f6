#pragma once
// The recovery store in one folder: under ProgramData on a real machine, made with an access
// list for administrators and the system only; beside the persisted flash on the bench.

#include "platform/FolderRecoveryStore.h"

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::windows_platform {

// "<ProgramData>\NimbrelWin\recovery" from the known-folder API (never the environment);
// empty when the system does not say where ProgramData is.
std::string ProgramDataRecoveryFolder();

class WindowsRecoveryStore final : public FolderRecoveryStore {
  public:
    // folder: UTF-8. guarded: the folder and the one it lies in (ProgramData\NimbrelWin) are
    // made with protected access lists (the program's folder: administrators and the system
    // full, users read; the recovery folder: administrators and the system only), and neither
    // they nor a record is used when it is a link, its owner is not the administrators, the
    // system or the running user, or anyone else may write it.
    WindowsRecoveryStore(std::string folder, bool guarded)
        : folder_(std::move(folder)), guarded_(guarded) {}

    std::string Where() const override { return folder_; }

  private:
    Folder CheckOne(const std::wstring& path, std::string& problem) const;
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
