#pragma once
// The recovery store in one folder: under ProgramData on a real machine, made with an access
// list for administrators and the system only; beside the persisted flash on the bench.

#include "platform/RecoveryStore.h"

#include <string>

namespace nimbrel::windows_platform {

// "<ProgramData>\NimbrelWin\recovery" from the known-folder API (never the environment);
// empty when the system does not say where ProgramData is.
std::string ProgramDataRecoveryFolder();

class WindowsRecoveryStore final : public RecoveryStore {
  public:
    // folder: UTF-8. guarded: the folder is made with an access list that admits only
    // administrators and the system, and a folder that exists already is used only when its
    // owner is one of them (or the running user) and nobody else may write it.
    WindowsRecoveryStore(std::string folder, bool guarded)
        : folder_(std::move(folder)), guarded_(guarded) {}

    std::string Where() const override { return folder_; }
    RecoveryRead Read(std::string_view name, std::string& bytes, std::string& problem) override;
    bool Write(std::string_view name, std::string_view bytes, std::string& problem) override;
    bool Remove(std::string_view name, std::string& problem) override;
    bool Rename(std::string_view name, std::string_view newName, std::string& problem) override;
    std::vector<std::string> List() override;

  private:
    enum class Folder { Missing, Usable, Refused };
    Folder CheckFolder(std::string& problem) const;
    bool MakeFolder(std::string& problem) const;
    std::string PathOf(std::string_view name) const { return folder_ + "\\" + std::string(name); }

    std::string folder_;
    bool guarded_;
};

} // namespace nimbrel::windows_platform
