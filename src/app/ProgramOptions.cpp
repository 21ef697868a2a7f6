/*
 * Turns the program's arguments into a ProgramOptions and builds the --help text, both from the
 * option table. ParseProgramOptions goes through the arguments once: known options set their
 * fields through the table's functions, other words are joined into the switch text for the
 * dialog, and doubtful words add a warning. Combinations are checked only after that pass, since
 * options may come in any order. The first wrong option ends the parse with error set, so a caller
 * must look at error before using any other field.
 */
#include "app/ProgramOptions.h"

#include "app/CommandLine.h"
#include "app/OptionTable.h"

#include <algorithm>
#include <array>

namespace nimbrel {

namespace {

// The exit status of a passed "/P" is -1; a 32-bit status shows it as it is, a POSIX one as 255.
#if defined(_WIN32)
#define NIMBREL_HELP_POWER_SWITCH_PASSED                                                           \
    "  -1   \"/P\" passed (4294967295 unsigned); \"/P\" ends with -1 or 0 even\n"                  \
    "       after \"/O\" or \"/L\"\n"
#else
// A macro rather than a constant, because only adjacent string literals are joined at compile
// time; kHelpSwitchesAndExitStatus ends with it.
#define NIMBREL_HELP_POWER_SWITCH_PASSED                                                           \
    "  255  \"/P\" passed (-1); \"/P\" ends with 255 or 0 even after \"/O\" or \"/L\"\n"
#endif

// This synopsis is written by hand, not made from the table: a new option needs its place here as
// well as its row.
constexpr std::string_view kHelpUsage =
    "Usage: nimbrelwin [--bench FILE] [--headless] [--answer=yes|no] [--jobs N]\n"
    "                  [--progress] [--report FILE] [--dry-run]\n"
    "                  [--cache-pm-capability] [--backup-dir DIR] [switches]\n"
    "       nimbrelwin --restore FILE [--bench FILE] [--backup-dir DIR] [--progress]\n"
    "                  [--report FILE] [--dry-run] [--force]\n"
    "       nimbrelwin --apply-power-settings\n"
    "       nimbrelwin -h|--help | -V|--version\n"
    "\n"
    "Options of this build (taken out before the switches are read; a value follows\n"
    "as the next word or after \"=\"):\n";

constexpr std::string_view kHelpSwitchesAndExitStatus =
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
    "       the backup folder is missing or not writable; --restore refused or\n"
    "       failed; a stop by SIGTERM, SIGINT or SIGHUP at any moment, said on\n"
    "       standard error (a run's controllers in progress finish, no other starts,\n"
    "       an open box closes as No, no restart; a second signal ends at once); a\n"
    "       bench file could not be written; --dry-run: a controller that would be\n"
    "       worked on cannot be\n"
    "  18   \"/O\" log written, or \"/L\" without a version (unless \"/P\" ran; also\n"
    "       after a stop)\n" NIMBREL_HELP_POWER_SWITCH_PASSED;

// The option's text starts in this column of --help, and no line runs past kHelpWidth.
constexpr std::size_t kHelpTextColumn = 20;
constexpr std::size_t kHelpWidth = 80;

// One option of --help: its usage, then its paragraph wrapped at word boundaries.
void AppendHelpEntry(std::string& text, const OptionSpec& option) {
    // The two-space indent counts towards the column: "  --jobs N" is 10 wide, so 10 spaces follow
    // to reach column 20.
    const std::string usage = "  " + OptionUsage(option);
    text += usage;
    std::size_t column = usage.size();
    // At least two spaces must part the usage from its text. "  --backup-dir DIR" is 18 wide and
    // just fits; "  --apply-power-settings" is 24 wide, so its text starts on the next line. This
    // also keeps the unsigned subtraction below from wrapping round.
    if (column + 2 > kHelpTextColumn) {
        text += '\n';
        column = 0;
    }
    text.append(kHelpTextColumn - column, ' ');
    column = kHelpTextColumn;
    bool lineEmpty = true;
    std::string_view rest = option.help;
    while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        const std::string_view word = rest.substr(0, space);
        // With no space left, word has already taken all of rest, and the empty view ends the
        // loop.
        rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
        // The 1 is the space before the word. A line may end exactly at the width: at column 74 a
        // five-letter word gives 74 + 1 + 5 = 80 and stays, a six-letter one wraps.
        if (!lineEmpty && column + 1 + word.size() > kHelpWidth) {
            text += '\n';
            text.append(kHelpTextColumn, ' ');
            column = kHelpTextColumn;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        lineEmpty = false;
    }
    text += '\n';
}

const OptionSpec* FindOption(std::string_view name) {
    for (const OptionSpec& option : ProgramOptionTable()) {
        // The emptiness test matters for an empty argument, which would otherwise equal the
        // missing short name of the first row, --bench.
        if (option.name == name || (!option.shortName.empty() && option.shortName == name)) {
            return &option;
        }
    }
    return nullptr;
}

// The switches as the dialog finds them, in its working copy of the command line.
constexpr std::array<std::string_view, 7> kSwitches = {"/?", "/H", "/O", "/P", "/A", "/S", "/L"};

// True when the (working-copy) text is nothing but switches one after the other ("/A/S").
bool OnlySwitches(std::string_view text) {
    // "/A/S" shrinks to "/S" and then to nothing, which gives true. Each round removes a whole
    // switch, so the loop ends.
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
    // The search runs on the working copy, the form in which the dialog looks for switches, while
    // the warning quotes the argument as typed.
    const std::string copy = BuildWorkingCopy(arg);
    if (copy.empty() || OnlySwitches(copy)) {
        return;
    }
    // "/L1.0": a version glued to its switch is what the switch expects.
    if (copy.starts_with("/L") &&
        std::none_of(kSwitches.begin(), kSwitches.end(), [&copy](std::string_view sw) {
            // Starting at 2 skips the leading "/L" itself. "/L1.0" holds no further switch and
            // stays quiet; "/L1.0/A" goes on to the warning.
            return copy.find(sw, 2) != std::string::npos;
        })) {
        return;
    }
    std::string found;
    for (std::string_view sw : kSwitches) {
        // Switches are listed once each and in the order of kSwitches, not in the order they have
        // in the text.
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

// Joins with one space and no quoting, so the bounds between arguments are lost: "a b" as one
// argument and "a", "b" as two give the same text.
void Append(std::string& text, std::string_view arg) {
    if (!text.empty()) {
        text += ' ';
    }
    text += arg;
}

} // namespace

// The views in args need to live only for this call, since whatever is kept is copied into
// strings.
ProgramOptions ParseProgramOptions(const std::vector<std::string_view>& args) {
    ProgramOptions options;
    bool ownOptionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const OptionSpec* shortOption = nullptr;
        // Words with "--" take the longer path below, so only a short name such as -h can match
        // here, and only before a lone "--".
        if (!ownOptionsEnded && !arg.starts_with("--")) {
            shortOption = FindOption(arg);
        }
        if (shortOption != nullptr) {
            // Called with an empty value, because the rows with a short name, -h and -V, are
            // flags. A short option that takes a value would need its own handling here.
            shortOption->apply(options, {});
            continue;
        }
        if (ownOptionsEnded || !arg.starts_with("--")) {
            // A lone "-" gets no warning, nor does a dashed word after "--". The check for
            // embedded switches below still runs for both.
            if (!ownOptionsEnded && arg.size() > 1 && arg.starts_with("-")) {
                std::string line = "warning: \"";
                line.append(arg).append("\" is not an option; it is left in the switch text");
                options.warnings.push_back(std::move(line));
            }
            WarnAboutSwitchText(arg, options.warnings);
            Append(options.argumentText, arg);
            continue;
        }
        // "--name", or "--name=VALUE" for an option that takes a value.
        const std::size_t equals = arg.find('=');
        // Without "=" the whole word is looked up. Only the first "=" splits, so
        // "--report=a=b.json" names the file "a=b.json".
        const OptionSpec* option = FindOption(arg.substr(0, equals));
        // A value glued to an option that takes none, as in "--headless=1", is reported as unknown
        // too.
        if (option == nullptr ||
            (equals != std::string_view::npos && option->kind != OptionKind::Value)) {
            options.error = "unknown option " + std::string(arg);
            return options;
        }
        // Must come before any call of apply, which is null in this row.
        if (option->kind == OptionKind::EndOfOptions) {
            ownOptionsEnded = true;
            continue;
        }
        if (option->kind == OptionKind::Flag) {
            option->apply(options, {});
            continue;
        }
        std::string_view value;
        if (equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next word is the value whatever it looks like, even one that starts with "--";
            // the increment keeps it from being read again as an argument.
            value = args[++i];
        } else {
            options.error = std::string(option->name) + " " + std::string(option->valueError);
            return options;
        }
        if (!option->apply(options, value)) {
            options.error = std::string(option->name) + " " + std::string(option->valueError);
            return options;
        }
    }
    // One chain, so the first rule broken gives the message. The empty-text tests catch "--bench="
    // as well as an empty next word.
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

// The generated entries stand between the two fixed texts, in table order.
std::string ProgramHelpText() {
    std::string text(kHelpUsage);
    for (const OptionSpec& option : ProgramOptionTable()) {
        AppendHelpEntry(text, option);
    }
    text += kHelpSwitchesAndExitStatus;
    return text;
}

} // namespace nimbrel
