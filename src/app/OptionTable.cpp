/*
 * Holds the program's options as one constant table, together with the small functions that turn a
 * value's text into a field of ProgramOptions. Each row pairs its texts with a captureless
 * function that stores the value and answers whether it was acceptable. The parser and the help
 * text walk the same rows through ProgramOptionTable, and OptionUsage renders the left-hand side
 * of one row. Only --jobs and --answer judge their value here; the file and folder options take
 * any text, and ParseProgramOptions turns away an empty one after its loop.
 */
#include "app/OptionTable.h"

#include "app/SlotRun.h" // kMaxJobs

#include <array>

namespace nimbrel {

namespace {

// 1..16 in decimal, nothing else.
bool ParseJobs(std::string_view value, unsigned& jobs) {
    // The length limit comes before the arithmetic, so n stays at 99 or below and cannot overflow.
    // It also refuses "007", while "08" is still read as 8.
    if (value.empty() || value.size() > 2) {
        return false;
    }
    unsigned n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            return false;
        }
        // "16" is built as 0 * 10 + 1 = 1, then 1 * 10 + 6 = 16.
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    // The limit comes from kMaxJobs, but the --jobs row spells it as 16 in its error and help, so
    // the texts must change along with the constant.
    if (n < 1 || n > kMaxJobs) {
        return false;
    }
    // Written only once the whole value has passed, so a refused value leaves the caller's number
    // as it was.
    jobs = n;
    return true;
}

// Takes the two exact lower-case words; "Yes" or "y" is refused and leaves answer untouched.
bool ParseAnswer(std::string_view value, PromptAnswer& answer) {
    if (value == "yes") {
        answer = PromptAnswer::Yes;
        return true;
    }
    if (value == "no") {
        answer = PromptAnswer::No;
        return true;
    }
    return false;
}

// The one line where the systems differ: Windows reads the stored power values itself at boot.
#if defined(_WIN32)
constexpr std::string_view kApplyPowerSettingsHelp =
    "not needed on Windows, where the system reads the stored values at boot: exits 0 and "
    "changes nothing";
#else
constexpr std::string_view kApplyPowerSettingsHelp =
    "apply the stored runtime power-management values to the controllers' power/control and "
    "exit (nothing else is written)";
#endif

// The order of the rows is the order of --help. The array's size is deduced, so a new row needs no
// count changed, but its fields must follow the order of OptionSpec's members. A field left out
// keeps its default, which makes a row without .kind a flag. The parser calls apply on every row
// except the EndOfOptions one, so flags and value options must supply it.
constexpr std::array kOptions = {
    OptionSpec{
        .name = "--bench",
        .kind = OptionKind::Value,
        .valueName = "FILE",
        .valueError = "needs a file name",
        .apply =
            [](ProgramOptions& o, std::string_view v) {
                // Stored as a copy, so the result does not depend on the argument's storage. An
                // empty text is accepted and still sets the optional; that is how
                // ParseProgramOptions tells "--bench=" from no --bench at all.
                o.benchFile = std::string(v);
                return true;
            },
        .help = "run on the simulated machine that FILE describes",
    },
    OptionSpec{
        .name = "--headless",
        .apply = [](ProgramOptions& o, std::string_view) { return o.headless = true; },
        .help = "no window: message boxes are printed as \"[caption] text\" on standard output "
                "and answered, the device list is printed at the end",
    },
    OptionSpec{
        .name = "--answer",
        .kind = OptionKind::Value,
        .valueName = "yes|no",
        .shownWithEquals = true,
        .valueError = "takes yes or no",
        .apply = [](ProgramOptions& o,
                    std::string_view v) { return ParseAnswer(v, o.yesNoAnswer); },
        .help = "the answer to Yes/No questions when headless (default: no); also --answer "
                "yes|no. Yes answers the restart question too, which restarts a real machine",
    },
    OptionSpec{
        .name = "--jobs",
        .kind = OptionKind::Value,
        .valueName = "N",
        .valueError = "needs a number from 1 to 16",
        .apply = [](ProgramOptions& o, std::string_view v) { return ParseJobs(v, o.jobs); },
        .help = "work on up to N controllers at once, 1 to 16 (default 1); only where the "
                "machine's access library allows it, else one at a time",
    },
    OptionSpec{
        .name = "--progress",
        .apply = [](ProgramOptions& o, std::string_view) { return o.progress = true; },
        .help = "headless: each controller's flash phase and percentage on standard error, then "
                "its result",
    },
    OptionSpec{
        .name = "--report",
        .kind = OptionKind::Value,
        .valueName = "FILE",
        .valueError = "needs a file name",
        .apply =
            [](ProgramOptions& o, std::string_view v) {
                // Plain assignment: when the option is given twice, the last file name wins.
                o.reportFile = std::string(v);
                return true;
            },
        .help = "at the end of a run (\"/A\", Start, \"/O\", \"/P\") write a JSON report of it to "
                "FILE, replacing the file in one step; checked before anything is done",
    },
    OptionSpec{
        .name = "--dry-run",
        .apply = [](ProgramOptions& o, std::string_view) { return o.dryRun = true; },
        .help = "with \"/A\": scan, read out and check everything a run needs, print per "
                "controller what would be done, and write nothing (headless): no flash, no "
                "backup, no recovery record, no settings file; \"/O\" and \"/P\" are not run. "
                "With --restore: check the backup and the controller, write nothing",
    },
    OptionSpec{
        .name = "--backup-dir",
        .kind = OptionKind::Value,
        .valueName = "DIR",
        .valueError = "needs a folder",
        .apply =
            [](ProgramOptions& o, std::string_view v) {
                // Only the text is taken here; nothing looks at the folder while the arguments are
                // being read.
                o.backupDir = std::string(v);
                return true;
            },
        .help = "before a controller's flash is first erased (any operation), keep a full copy "
                "of it in DIR: BB-DD-F-yyyymmddThhmmss.bin (UTC) and a .json sidecar; a copy "
                "that cannot be kept fails that controller, nothing erased. DIR must exist and "
                "be writable, else exit status 2",
    },
    OptionSpec{
        .name = "--restore",
        .kind = OptionKind::Value,
        .valueName = "FILE",
        .valueError = "needs a backup file",
        .apply =
            [](ProgramOptions& o, std::string_view v) {
                // Having a value here is what the checks at the end of ParseProgramOptions look
                // at: --force needs it, while switches and --apply-power-settings are refused
                // beside it.
                o.restoreFile = std::string(v);
                return true;
            },
        .help = "headless: write the backup FILE (the .bin or its .json sidecar) back onto the "
                "controller at the sidecar's location, only if the file matches its sidecar's "
                "size and CRC-32 and the controller's IDs and flash part match; run it again to "
                "finish an interrupted restore",
    },
    OptionSpec{
        .name = "--force",
        .apply = [](ProgramOptions& o, std::string_view) { return o.force = true; },
        .help = "with --restore: write a backup whose sidecar says it is of a flash an update had "
                "cut short (taken while a recovery record waited); without it such a backup is "
                "refused",
    },
    OptionSpec{
        .name = "--cache-pm-capability",
        .apply = [](ProgramOptions& o, std::string_view) { return o.cachePmCapability = true; },
        .help = "the power-state check before each register access walks the capability list "
                "once per opening of a controller, then reads only the power control/status "
                "byte it found: one configuration read instead of three (a byte reading 0xFF "
                "walks the list again); the same decisions and results, in less time",
    },
    OptionSpec{
        .name = "--apply-power-settings",
        .apply = [](ProgramOptions& o, std::string_view) { return o.applyPowerSettings = true; },
        .help = kApplyPowerSettingsHelp,
    },
    OptionSpec{
        .name = "--help",
        .shortName = "-h",
        .apply = [](ProgramOptions& o, std::string_view) { return o.help = true; },
        .help = "these options and the exit statuses",
    },
    OptionSpec{
        .name = "--version",
        .shortName = "-V",
        .apply = [](ProgramOptions& o, std::string_view) { return o.version = true; },
        .help = "the program's name and version",
    },
    OptionSpec{
        .name = "--",
        .kind = OptionKind::EndOfOptions,
        .help = "the remaining arguments are switches, even if they start with -",
    },
};

} // namespace

// The span refers to an array with static storage, so pointers to its rows, such as those
// FindOption returns, stay valid for the whole run.
std::span<const OptionSpec> ProgramOptionTable() {
    return kOptions;
}

std::string OptionUsage(const OptionSpec& option) {
    std::string usage;
    // Without this test a row that has no short name would begin with a stray ", ".
    if (!option.shortName.empty()) {
        usage.append(option.shortName).append(", ");
    }
    usage.append(option.name);
    // shownWithEquals changes only how the usage is printed; the parser accepts both "--jobs 4"
    // and "--jobs=4" for each option that takes a value. With it set, "--answer" and "yes|no"
    // become "--answer=yes|no".
    if (!option.valueName.empty()) {
        usage.append(option.shownWithEquals ? "=" : " ").append(option.valueName);
    }
    return usage;
}

} // namespace nimbrel
