#pragma once
// The recovery store in one folder of the file system (0700, owned by the running user).

#include "platform/FolderRecoveryStore.h"

#include <filesystem>

namespace nimbrel::linux_platform {

class PosixRecoveryStore final : public FolderRecoveryStore {
  public:
    // folder is made (0700) at the first write; its parent folders as needed.
    explicit PosixRecoveryStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::string Where() const override { return folder_.string(); }

  private:
    Folder CheckFolder(std::string& problem) const override;
    bool MakeFolder(std::string& problem) const override;
    std::string PathOf(std::string_view name) const override {
        return (folder_ / std::string(name)).string();
    }
    RecoveryRead ReadRecord(const std::string& path, std::string& bytes,
                            std::string& problem) const override;
    std::vector<std::string> FileNames() const override;
    std::string WithSystemReason(const std::string& what) const override;

    std::filesystem::path folder_;
};

} // namespace nimbrel::linux_platform
