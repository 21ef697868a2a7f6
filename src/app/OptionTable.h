#pragma once
// Our own options, written once: the parser and --help read this table, and tests hold the
// manual page and the operating guide to it.

#include "app/ProgramOptions.h"

#include <span>
#include <string>
#include <string_view>

namespace nimbrel {

enum class OptionKind {
    Flag,        // --headless
    Value,       // --jobs N or --jobs=N
    EndOfOptions // --
};

struct OptionSpec {
    std::string_view name = {};      // "--jobs"
    std::string_view shortName = {}; // "-h"; empty when there is none
    OptionKind kind = OptionKind::Flag;
    std::string_view valueName = {}; // "N", "FILE"; empty for a flag
    bool shownWithEquals = false;    // usage reads "--answer=yes|no" rather than "--jobs N"
    // What follows the name in the error for a missing or wrong value ("needs a folder").
    std::string_view valueError = {};
    // Sets the option in the result; false when the value is not one the option takes.
    bool (*apply)(ProgramOptions& options, std::string_view value) = nullptr;
    std::string_view help = {}; // one paragraph; --help wraps it
};

std::span<const OptionSpec> ProgramOptionTable();

// How the option is written in --help and the docs: "-h, --help", "--jobs N", "--answer=yes|no".
std::string OptionUsage(const OptionSpec& option);

} // namespace nimbrel
