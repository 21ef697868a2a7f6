#pragma once
// What the machine refused a backend when it reached for the controllers, as typed values:
// the front ends put it into words.

#include "platform/PciLocation.h"

#include <cstdint>
#include <optional>
#include <string>

namespace nimbrel {

enum class AccessProblemKind : std::uint8_t {
    Lockdown,        // the kernel is locked down: configuration writes and register maps refused
    LockdownUnknown, // whether the kernel is locked down could not be read
    NoRights,        // the system refused this process the file (EACCES)
    FunctionGone,    // the PCI function went away (ENODEV, ENOENT)
    NoAnswer,        // the device did not answer (EIO)
    Failed,          // any other error
};

enum class AccessOperation : std::uint8_t { Load, ConfigWrite, MapRegisters };

// The kernel's lockdown mode, the bracketed word of its lockdown file.
enum class LockdownMode : std::uint8_t { None, Integrity, Confidentiality };

struct AccessProblem {
    AccessProblemKind kind = AccessProblemKind::Failed;
    AccessOperation operation = AccessOperation::Load;
    std::optional<PciLocation> location; // none: the machine as a whole
    int errorNumber = 0;                 // the system's error number; 0 when there was none
    std::optional<LockdownMode> mode;    // Lockdown read from the kernel's own file
    std::string path;                    // the file concerned; may be empty

    bool operator==(const AccessProblem&) const = default;
};

} // namespace nimbrel
