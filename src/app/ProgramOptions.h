#pragma once
// The executable's own options (they start with "--") and the switch text left for the dialog.

#include "platform/Prompter.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

struct ProgramOptions {
    std::optional<std::string> benchFile;        // --bench FILE / --bench=FILE
    bool headless = false;                       // --headless
    PromptAnswer yesNoAnswer = PromptAnswer::No; // --answer=yes|no, --answer yes|no
    bool help = false;                           // --help, -h
    bool version = false;                        // --version, -V
    std::optional<std::string> reportFile;       // --report FILE / --report=FILE
    bool applyPowerSettings = false;             // --apply-power-settings
    bool progress = false;                       // --progress
    unsigned jobs = 1;                           // --jobs N, 1..16
    std::optional<std::string> backupDir;        // --backup-dir DIR / --backup-dir=DIR
    std::optional<std::string> restoreFile;      // --restore FILE / --restore=FILE (headless)
    bool force = false;                          // --force: with --restore, even if incomplete
    bool cachePmCapability = false;              // --cache-pm-capability
    bool dryRun = false;                         // --dry-run (runs headless)
    // One line each (without the program's name): a word that starts with "-" and is not ours,
    // an argument that holds a switch inside a longer text ("lot/Alpha-7" holds "/A").
    std::vector<std::string> warnings;
    std::string argumentText; // the other arguments, joined with single spaces
    std::string error;        // set when an option is wrong; nothing else is then valid
};

// args are the program's arguments without the program name. A lone "--" ends our options:
// everything after it goes to the switch text as it is.
ProgramOptions ParseProgramOptions(const std::vector<std::string_view>& args);

// The text --help prints: the options of the option table and the exit statuses.
std::string ProgramHelpText();

} // namespace nimbrel
