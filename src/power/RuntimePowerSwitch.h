#pragma once
// The runtime power-management switch: one REG_DWORD per matching present device.

#include "platform/DeviceEnumerator.h"
#include "platform/MachineRegistry.h"

#include <cstdint>
#include <string_view>

namespace nimbrel {

// Instance IDs are read into a buffer of this size; a longer ID cannot be read.
inline constexpr std::size_t kInstanceIdBufferSize = 4096;

// Creates or opens keyPath and writes valueName as REG_DWORD `value` widened with its sign.
// The key is flushed and closed whether the value was written or not. True only when written.
bool WriteLocalMachineDword(MachineRegistry& registry, std::string_view keyPath,
                            std::string_view valueName, std::int8_t value);

// Writes DisableRuntimePowerManagement = value under every matching device's key, in list
// order. True when nothing was to be written or when the last matching device's write worked.
bool SetDisableRuntimePowerManagement(DeviceEnumerator& devices, MachineRegistry& registry,
                                      std::int8_t value);

} // namespace nimbrel
