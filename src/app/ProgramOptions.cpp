#include "app/ProgramOptions.h"

#include "app/CommandLine.h"
#include "app/SlotRun.h" // kMaxJobs

#include <algorithm>
#include <array>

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
    "                  [--report FILE] [--dry-run] [--cache-pm-capability]\n"
    "                  [--backup-dir DIR] [switches]\n"
    "       nimbrelwin --restore FILE [--bench FILE] [--backup-dir DIR] [--progress]\n"
    "                  [--report FILE] [--dry-run] [--force]\n"
    "       nimbrelwin --apply-power-settings\n"
    "       nimbrelwin -h|--help | -V|--version\n"
    "\n"
    "Options of this build (taken out before the switches are read):\n"
    "  --bench FILE      run on the simulated machine that FILE describes\n"
    "  --headless        no window: message boxes are printed as \"[caption] text\" on\n"
    "                    standard output and answered, the device list is printed at the end\n"
    "  --answer=yes|no   answer to Yes/No questions when headless (default: no); also\n"
    "                    --answer yes|no. Yes answers the restart question too, which\n"
    "                    restarts a real machine\n"
    "  --report FILE     at the end of a run (\"/A\", Start, \"/O\", \"/P\") write a JSON\n"
    "                    report of it to FILE, replacing the file in one step; checked\n"
    "                    before anything is done\n"
    "  --dry-run         with \"/A\": scan, read out and check everything a run needs, print\n"
    "                    per controller what would be done, and write nothing (headless):\n"
    "                    no flash, no backup, no recovery record, no settings file; \"/O\"\n"
    "                    and \"/P\" are not run. With --restore: check the backup and the\n"
    "                    controller, write nothing\n"
    "  --apply-power-settings\n" NIMBREL_HELP_APPLY_POWER_SETTINGS
    "  --jobs N          work on up to N controllers at once, 1 to 16 (default 1); only\n"
    "                    where the machine's access library allows it, else one at a time\n"
    "  --progress        headless: each controller's flash phase and percentage on standard\n"
    "                    error, then its result\n"
    "  --backup-dir DIR  before a controller's flash is first erased (any operation), keep a\n"
    "                    full copy of it in DIR: BB-DD-F-yyyymmddThhmmss.bin (UTC) and a .json\n"
    "                    sidecar; a copy that cannot be kept fails that controller, nothing\n"
    "                    erased. DIR must exist and be writable, else exit status 2\n"
    "  --restore FILE    headless: write the backup FILE (the .bin or its .json sidecar) back\n"
    "                    onto the controller at the sidecar's location, only if the file\n"
    "                    matches its sidecar's size and CRC-32 and the controller's IDs and\n"
    "                    flash part match; run it again to finish an interrupted restore\n"
    "  --force           with --restore: write a backup whose sidecar says it is of a\n"
    "                    flash an update had cut short (taken while a recovery record\n"
    "                    waited); without it such a backup is refused\n"
    "  --cache-pm-capability\n"
    "                    the power-state check before each register access walks the\n"
    "                    capability list once per opening of a controller, then reads only\n"
    "                    the power control/status byte it found: one configuration read\n"
    "                    instead of three (a byte reading 0xFF walks the list again). The\n"
    "                    same decisions and results; on the bench, \"/A\" of 16 controllers\n"
    "                    x 512 KB takes 80 s instead of 158 s with --jobs 16, start-up\n"
    "                    12 s instead of 29 s\n"
    "  -h, --help        this text\n"
    "  -V, --version     the program's name and version\n"
    "  --                the remaining arguments are switches, even if they start with -\n"
    "\n"
    "Switches: /? /H /O /P /A /S /L version (\"/?\" shows their usage)\n"
    "\n"
    "Exit status:\n"
    "  0    ordinary close; \"/P\" failed; \"/A\" with a slot passed and none failed;\n"
    "       --restore passed; --dry-run: every selected controller that would be\n"
    "       worked on can be (with --restore: the backup would be written)\n"
    "  1    usage shown (\"/?\" or \"/H\")\n"
    "  2    \"/A\" with no slot passed or a slot failed; a wrong option or bench file;\n"
    "       the report cannot be written; the power settings could not be read;\n"
    "       the backup folder is missing or not writable; --restore refused or failed;\n"
    "       a stop by SIGTERM, SIGINT or SIGHUP at any moment, said on standard\n"
    "       error (a run's controllers in progress finish, no other starts, an open\n"
    "       box closes as No, no restart; a second signal ends at once); a bench file\n"
    "       could not be written; --dry-run: a controller that would be worked on\n"
    "       cannot be\n"
    "  18   \"/O\" log written, or \"/L\" without a version (unless \"/P\" "
    "ran; also after a stop)\n" NIMBREL_HELP_POWER_SWITCH_PASSED;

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

// The switches as the dialog finds them, in its working copy of the command line.
constexpr std::array<std::string_view, 7> kSwitches = {"/?", "/H", "/O", "/P", "/A", "/S", "/L"};

// True when the (working-copy) text is nothing but switches one after the other ("/A/S").
bool OnlySwitches(std::string_view text) {
    while (!text.empty()) {
        const auto it = std::find_if(kSwitches.begin(), kSwitches.end(),
                                     [text](std::string_view sw) { return text.starts_with(sw); });
        if (it == kSwitches.end()) {
            return false;
        }
        text.remove_prefix(it->size());
    }
    return true;
}

// Switches are found anywhere in the text, so one inside a longer word is acted on as well;
// say so, since the word rarely means it ("lot/Alpha-7" holds "/A").
void WarnAboutSwitchText(std::string_view arg, std::vector<std::string>& warnings) {
    const std::string copy = BuildWorkingCopy(arg);
    if (copy.empty() || OnlySwitches(copy)) {
        return;
    }
    // "/L1.0": a version glued to its switch is what the switch expects.
    if (copy.starts_with("/L") &&
        std::none_of(kSwitches.begin(), kSwitches.end(), [&copy](std::string_view sw) {
            return copy.find(sw, 2) != std::string::npos;
        })) {
        return;
    }
    std::string found;
    for (std::string_view sw : kSwitches) {
        if (copy.find(sw) != std::string::npos) {
            found.append(found.empty() ? "\"" : ", \"").append(sw).append("\"");
        }
    }
    if (!found.empty()) {
        std::string line = "warning: the argument \"";
        line.append(arg).append("\" holds the switch ").append(found).append(", which is acted on");
        warnings.push_back(std::move(line));
    }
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
        if (!ownOptionsEnded && arg == "-h") {
            options.help = true;
            continue;
        }
        if (!ownOptionsEnded && arg == "-V") {
            options.version = true;
            continue;
        }
        if (ownOptionsEnded || !arg.starts_with("--")) {
            if (!ownOptionsEnded && arg.size() > 1 && arg.starts_with("-")) {
                std::string line = "warning: \"";
                line.append(arg).append("\" is not an option; it is left in the switch text");
                options.warnings.push_back(std::move(line));
            }
            WarnAboutSwitchText(arg, options.warnings);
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
        } else if (arg == "--dry-run") {
            options.dryRun = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == kAnswer) {
            if (i + 1 >= args.size() || !ParseAnswer(args[i + 1], options.yesNoAnswer)) {
                options.error = "--answer takes yes or no";
                return options;
            }
            ++i;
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
    } else if (options.dryRun && options.applyPowerSettings) {
        options.error = "--dry-run and --apply-power-settings do not go together";
    } else if (options.force && !options.restoreFile) {
        options.error = "--force goes with --restore only";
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
