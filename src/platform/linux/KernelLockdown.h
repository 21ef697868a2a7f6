#pragma once
// The kernel's lockdown mode from <sysfs>/kernel/security/lockdown ("none [integrity]
// confidentiality": the bracketed word is in force). A kernel without the file has no lockdown.

#include "platform/AccessProblem.h"
#include "platform/linux/SysfsFileCalls.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace nimbrel::linux_platform {

std::filesystem::path LockdownFile(const std::filesystem::path& sysfsRoot);

// The bracketed word of the file's text; nullopt when there is none or it is not a known mode.
std::optional<LockdownMode> ParseLockdownMode(std::string_view text);

struct LockdownReading {
    std::optional<LockdownMode> mode; // nullopt: the file could not be read or understood
    int errorNumber = 0;              // why it could not be read; 0 when read but not understood
};

LockdownReading ReadLockdownMode(SysfsFileCalls& calls, const std::filesystem::path& file);

} // namespace nimbrel::linux_platform
