#pragma once
// The recovery store in one folder of the file system (0700, owned by the running user).

#include "platform/RecoveryStore.h"

#include <filesystem>

namespace nimbrel::linux_platform {

class PosixRecoveryStore final : public RecoveryStore {
  public:
    // folder is made (0700) at the first write; its parent folders as needed.
    explicit PosixRecoveryStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::string Where() const override;
    RecoveryRead Read(std::string_view name, std::string& bytes, std::string& problem) override;
    bool Write(std::string_view name, std::string_view bytes, std::string& problem) override;
    bool Remove(std::string_view name, std::string& problem) override;
    bool Rename(std::string_view name, std::string_view newName, std::string& problem) override;
    std::vector<std::string> List() override;

  private:
    enum class Folder { Missing, Usable, Refused };
    Folder CheckFolder(std::string& problem) const;
    std::filesystem::path folder_;
};

} // namespace nimbrel::linux_platform
