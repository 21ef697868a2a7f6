#pragma once
// The machine-wide key-value store: keys named by backslash-separated paths, typed values.

#include <cstdint>
#include <memory>
#include <string_view>

namespace nimbrel {

// An open key; destroying it closes the key.
class RegistryKey {
  public:
    virtual ~RegistryKey() = default;
    // Writes a 4-byte REG_DWORD value, replacing what the name held. True when written.
    virtual bool SetDword(std::string_view valueName, std::uint32_t data) = 0;
    // Makes what was written durable.
    virtual void Flush() = 0;
};

class MachineRegistry {
  public:
    virtual ~MachineRegistry() = default;
    // Opens the key, creating it and every missing key on its path; nullptr on failure.
    // Empty components (doubled or trailing backslashes) are skipped.
    virtual std::unique_ptr<RegistryKey> CreateKey(std::string_view keyPath) = 0;
};

} // namespace nimbrel
