#pragma once
// The machine-wide store as files: each key is a directory under the root, each value a file
// "=<name>" holding its type and data ("REG_DWORD 0x00000001\n"). Names compare without case.

#include "platform/MachineRegistry.h"
#include "platform/linux/SysfsPci.h"

#include <filesystem>
#include <optional>

namespace nimbrel::linux_platform {

struct LinuxRegistryOptions {
    std::filesystem::path root{"/var/lib/nimbrelwin"};
    std::filesystem::path sysfsRoot{kDefaultSysfsRoot};
};

class LinuxMachineRegistry final : public MachineRegistry {
  public:
    explicit LinuxMachineRegistry(LinuxRegistryOptions options = {})
        : options_(std::move(options)) {}
    // The root is created when missing.
    std::unique_ptr<RegistryKey> CreateKey(std::string_view keyPath) override;
    // What a REG_DWORD value holds; nullopt when the key or value is missing or not a DWORD.
    std::optional<std::uint32_t> QueryDword(std::string_view keyPath,
                                            std::string_view valueName) const;

  private:
    LinuxRegistryOptions options_;
};

} // namespace nimbrel::linux_platform
