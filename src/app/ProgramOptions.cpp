#include "app/ProgramOptions.h"

#include "app/SlotRun.h" // kMaxJobs

namespace nimbrel {

namespace {

// The lines where the systems differ: the system reads the stored power values itself at boot
// on Windows, and its exit status is 32 bits wide, so "/P" passed reads -1 there.
#if defined(_WIN32)
#define NIMBREL_HELP_APPLY_POWER_SETTINGS                                                          \
    "                    not needed on Windows, where the system reads the stored values\n"        \
    "                    at boot: exits 0 and changes nothing\n"
#define NIMBREL_HELP_POWER_SWITCH_PASSED                                                           \
    "  -1   \"/P\" passed (4294967295 unsigned); \"/P\" ends with -1 or 0 even after \"/O\" or\n"  \
    "       \"/L\"\n"
#else
#define NIMBREL_HELP_APPLY_POWER_SETTINGS                                                          \
    "                    apply the stored runtime power-management values to the\n"                \
    "                    controllers' power/control and exit (nothing else is written)\n"
#define NIMBREL_HELP_POWER_SWITCH_PASSED                                                           \
    "  255  \"/P\" passed (-1); \"/P\" ends with 255 or 0 even after \"/O\" or \"/L\"\n"
#endif

constexpr std::string_view kHelp =
    "Usage: nimbrelwin [--bench FILE] [--headless] [--answer=yes|no] [--jobs N] [--progress]\n"
    "                  [--report FILE] [--cache-pm-capability] [--backup-dir DIR] [--help]\n"
    "                  [--version] [switches]\n"
    "       nimbrelwin --restore FILE [--bench FILE] [--backup-dir DIR] [--progress]\n"
    "                  [--report FILE]\n"
    "\n"
    "Options of this build (taken out before the switches are read):\n"
    "  --bench FILE      run on the simulated machine that FILE describes\n"
    "  --headless        no window: message boxes are printed as \"[caption] text\" on\n"
    "                    standard output and answered, the device list is printed at the end\n"
    "  --answer=yes|no   answer to Yes/No questions when headless (default: no)\n"
    "  --report FILE     at the end of a run (\"/A\", Start, \"/O\", \"/P\") write a JSON\n"
    "                    report of it to FILE, replacing the file in one step\n"
    "  --apply-power-settings\n" NIMBREL_HELP_APPLY_POWER_SETTINGS
    "  --jobs N          work on up to N controllers at once, 1 to 16 (default 1); only\n"
    "                    where the machine's access library allows it, else one at a time\n"
    "  --progress        headless: print each controller's flash progress on standard error\n"
    "  --backup-dir DIR  before a controller's flash is first erased (any operation), keep a\n"
    "                    full copy of it in DIR: BB-DD-F-yyyymmddThhmmss.bin (UTC) and a .json\n"
    "                    sidecar; a copy that cannot be kept fails that controller, nothing\n"
    "                    erased. DIR must exist and be writable, else exit status 2\n"
    "  --restore FILE    headless: write the backup FILE (the .bin or its .json sidecar) back\n"
    "                    onto the controller at the sidecar's location, only if the file\n"
    "                    matches its sidecar's size and CRC-32 and the controller's IDs and\n"
    "                    flash part match; run it again to finish an interrupted restore\n"
    "  --cache-pm-capability\n"
    "                    the power-state check before each register access walks the\n"
    "                    capability list once per opening of a controller, then reads only\n"
    "                    the power control/status byte it found: one configuration read\n"
    "                    instead of three (a byte reading 0xFF walks the list again). The\n"
    "                    same decisions and results; on the bench, \"/A\" of 16 controllers\n"
    "                    x 512 KB takes 80 s instead of 158 s with --jobs 16, start-up\n"
    "                    12 s instead of 29 s\n"
    "  --help            this text\n"
    "  --version         the program's name and version\n"
    "  --                the remaining arguments are switches, even if they start with --\n"
    "\n"
    "Switches: /? /H /O /P /A /S /L version (\"/?\" shows their usage)\n"
    "\n"
    "Exit status:\n"
    "  0    ordinary close; \"/P\" failed; \"/A\" with a slot passed and none failed;\n"
    "       --restore passed\n"
    "  1    usage shown (\"/?\" or \"/H\")\n"
    "  2    \"/A\" with no slot passed or a slot failed; a wrong option or bench file;\n"
    "       the report could not be written; the power settings could not be read;\n"
    "       the backup folder is missing or not writable; --restore refused or failed;\n"
    "       a run stopped by SIGTERM, SIGINT or SIGHUP (the controllers in progress\n"
    "       finish, no other starts; a second signal ends at once); a bench file\n"
    "       could not be written\n"
    "  18   \"/O\" log written, or \"/L\" without a version (unless \"/P\" "
    "ran)\n" NIMBREL_HELP_POWER_SWITCH_PASSED;

constexpr std::string_view kBench = "--bench";
constexpr std::string_view kAnswer = "--answer";
constexpr std::string_view kReport = "--report";
constexpr std::string_view kJobs = "--jobs";
constexpr std::string_view kBackupDir = "--backup-dir";
constexpr std::string_view kRestore = "--restore";

// "--name VALUE" or "--name=VALUE": true when arg is the option, with value taken (and i moved
// past it); error set when the value is missing.
bool TakeValue(const std::vector<std::string_view>& args, std::size_t& i, std::string_view name,
               std::string_view what, std::optional<std::string>& value, std::string& error) {
    const std::string_view arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size()) {
            error = std::string(name) + " needs " + std::string(what);
            return true;
        }
        value = std::string(args[++i]);
        return true;
    }
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        value = std::string(arg.substr(name.size() + 1));
        return true;
    }
    return false;
}

// 1..16 in decimal, nothing else.
bool ParseJobs(std::string_view value, unsigned& jobs) {
    if (value.empty() || value.size() > 2) {
        return false;
    }
    unsigned n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n < 1 || n > kMaxJobs) {
        return false;
    }
    jobs = n;
    return true;
}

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

void Append(std::string& text, std::string_view arg) {
    if (!text.empty()) {
        text += ' ';
    }
    text += arg;
}

} // namespace

ProgramOptions ParseProgramOptions(const std::vector<std::string_view>& args) {
    ProgramOptions options;
    bool ownOptionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (ownOptionsEnded || !arg.starts_with("--")) {
            Append(options.argumentText, arg);
            continue;
        }
        if (arg == "--") {
            ownOptionsEnded = true;
        } else if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--apply-power-settings") {
            options.applyPowerSettings = true;
        } else if (arg == "--progress") {
            options.progress = true;
        } else if (arg == "--cache-pm-capability") {
            options.cachePmCapability = true;
        } else if (arg == kJobs || arg.starts_with(std::string(kJobs) + "=")) {
            std::string_view value;
            if (arg == kJobs) {
                if (i + 1 >= args.size()) {
                    options.error = "--jobs needs a number from 1 to 16";
                    return options;
                }
                value = args[++i];
            } else {
                value = arg.substr(kJobs.size() + 1);
            }
            if (!ParseJobs(value, options.jobs)) {
                options.error = "--jobs needs a number from 1 to 16";
                return options;
            }
        } else if (TakeValue(args, i, kBackupDir, "a folder", options.backupDir, options.error) ||
                   TakeValue(args, i, kRestore, "a backup file", options.restoreFile,
                             options.error)) {
            if (!options.error.empty()) {
                return options;
            }
        } else if (arg == kBench) {
            if (i + 1 >= args.size()) {
                options.error = "--bench needs a file name";
                return options;
            }
            options.benchFile = std::string(args[++i]);
        } else if (arg.starts_with(std::string(kBench) + "=")) {
            options.benchFile = std::string(arg.substr(kBench.size() + 1));
        } else if (arg == kReport) {
            if (i + 1 >= args.size()) {
                options.error = "--report needs a file name";
                return options;
            }
            options.reportFile = std::string(args[++i]);
        } else if (arg.starts_with(std::string(kReport) + "=")) {
            options.reportFile = std::string(arg.substr(kReport.size() + 1));
        } else if (arg.starts_with(std::string(kAnswer) + "=")) {
            if (!ParseAnswer(arg.substr(kAnswer.size() + 1), options.yesNoAnswer)) {
                options.error = "--answer takes yes or no";
                return options;
            }
        } else {
            options.error = "unknown option " + std::string(arg);
            return options;
        }
    }
    if (options.benchFile && options.benchFile->empty()) {
        options.error = "--bench needs a file name";
    } else if (options.reportFile && options.reportFile->empty()) {
        options.error = "--report needs a file name";
    } else if (options.applyPowerSettings && options.benchFile) {
        options.error = "--apply-power-settings works on the real machine only";
    } else if (options.backupDir && options.backupDir->empty()) {
        options.error = "--backup-dir needs a folder";
    } else if (options.restoreFile && options.restoreFile->empty()) {
        options.error = "--restore needs a backup file";
    } else if (options.restoreFile && options.applyPowerSettings) {
        options.error = "--restore and --apply-power-settings do not go together";
    } else if (options.restoreFile && !options.argumentText.empty()) {
        // A restore is a run of its own: no switch may add an update, a log or a power switch.
        options.error = "--restore takes no switches";
    }
    return options;
}

std::string_view ProgramHelpText() {
    return kHelp;
}

} // namespace nimbrel
