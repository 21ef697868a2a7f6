#pragma once
// The machine-wide store on Windows: the registry under HKEY_LOCAL_MACHINE. Paths and value
// names are UTF-8 and reach the registry as UTF-16.

#include "platform/MachineRegistry.h"

#include <optional>
#include <string>

namespace nimbrel::windows_platform {

// The path with empty components left out ("A\\B\" becomes "A\B"); the registry refuses them.
std::string NormalizedKeyPath(std::string_view keyPath);

class WindowsMachineRegistry final : public MachineRegistry {
  public:
    // Non-volatile key opened for writing; missing keys on the path are created.
    std::unique_ptr<RegistryKey> CreateKey(std::string_view keyPath) override;
    // What a REG_DWORD value holds; nullopt when the key or value is missing or not a DWORD.
    std::optional<std::uint32_t> QueryDword(std::string_view keyPath,
                                            std::string_view valueName) const;
};

} // namespace nimbrel::windows_platform
