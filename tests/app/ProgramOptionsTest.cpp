#include "app/ProgramOptions.h"
#include "app/CNimbrelDlg.h"
#include "app/OptionTable.h"
#include "app/Version.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

// Lets the tests write the words as a braced list. The views point at string literals, so they
// stay valid after the vector is gone.
ProgramOptions Parse(std::vector<std::string_view> args) {
    return ParseProgramOptions(args);
}

TEST(ProgramOptions, OwnOptionsAreTakenOutAndTheRestJoinedWithSingleSpaces) {
    // The program's options are mixed in between the switches on purpose. "machine.json" is used
    // up as the value of --bench; "/A", "/L" and "1.0\t2" remain and are joined with one space
    // each, while the tab inside the last word is kept.
    const ProgramOptions o =
        Parse({"/A", "--headless", "/L", "--bench", "machine.json", "1.0\t2", "--answer=yes"});
    EXPECT_TRUE(o.error.empty()) << o.error;
    EXPECT_TRUE(o.headless);
    // Stops the test here if the option is missing, since the next check dereferences it.
    ASSERT_TRUE(o.benchFile.has_value());
    EXPECT_EQ(*o.benchFile, "machine.json");
    EXPECT_EQ(o.yesNoAnswer, PromptAnswer::Yes);
    EXPECT_EQ(o.argumentText, "/A /L 1.0\t2");
}

TEST(ProgramOptions, Defaults) {
    const ProgramOptions o = Parse({});
    EXPECT_TRUE(o.error.empty());
    EXPECT_FALSE(o.headless);
    EXPECT_FALSE(o.help);
    EXPECT_FALSE(o.version);
    EXPECT_FALSE(o.benchFile.has_value());
    // A question asked in an unattended run is declined unless --answer says otherwise.
    EXPECT_EQ(o.yesNoAnswer, PromptAnswer::No);
    EXPECT_EQ(o.argumentText, "");
}

TEST(ProgramOptions, BenchWithEqualsAndAnswerNo) {
    // --help and --version do not end the parsing: the --report behind them is still read.
    const ProgramOptions o =
        Parse({"--bench=b.json", "--answer=no", "--help", "--version", "--report", "r.json"});
    EXPECT_TRUE(o.error.empty());
    EXPECT_EQ(*o.benchFile, "b.json");
    EXPECT_EQ(o.yesNoAnswer, PromptAnswer::No);
    EXPECT_TRUE(o.help);
    EXPECT_TRUE(o.version);
    // value_or turns a missing option into an ordinary failed comparison instead of reading an
    // empty optional.
    EXPECT_EQ(o.reportFile.value_or(""), "r.json");
    EXPECT_EQ(Parse({"--report=x/y.json"}).reportFile.value_or(""), "x/y.json");
    EXPECT_TRUE(Parse({"--apply-power-settings"}).applyPowerSettings);
}

TEST(ProgramOptions, DoubleDashEndsOwnOptions) {
    // The "--" itself disappears. The "--bench" after it is plain text, so its lack of a file name
    // is no error.
    const ProgramOptions o = Parse({"--headless", "--", "--bench", "/O"});
    EXPECT_TRUE(o.error.empty());
    EXPECT_FALSE(o.benchFile.has_value());
    EXPECT_EQ(o.argumentText, "--bench /O");
}

TEST(ProgramOptions, WrongOptionsAreErrors) {
    // Covers missing and empty values, a value outside the allowed set, unknown names, and names
    // in the wrong case. The last row is a conflict: both options are valid alone, but the power
    // settings cannot be applied on a bench.
    const std::vector<std::vector<std::string_view>> wrong = {
        {"--bench"},  {"--bench="},     {"--answer=maybe"},
        {"--answer"}, {"--frobnicate"}, {"/A", "--HEADLESS"},
        {"--report"}, {"--report="},    {"--apply-power-settings", "--bench", "b.json"}};
    for (const auto& args : wrong) {
        EXPECT_FALSE(Parse(args).error.empty()) << args[0];
    }
}

TEST(ProgramOptions, JobsFromOneToSixteenAndProgress) {
    const ProgramOptions defaults = Parse({});
    EXPECT_EQ(defaults.jobs, 1u);
    EXPECT_FALSE(defaults.progress);
    // Both ends of the range and both spellings; "07" is read as decimal 7.
    const struct {
        std::vector<std::string_view> args;
        unsigned jobs;
    } good[] = {
        {{"--jobs", "1"}, 1}, {{"--jobs", "16"}, 16}, {{"--jobs=4"}, 4}, {{"--jobs=07"}, 7}};
    for (const auto& c : good) {
        const ProgramOptions o = Parse(c.args);
        EXPECT_TRUE(o.error.empty()) << c.args[0] << o.error;
        EXPECT_EQ(o.jobs, c.jobs) << c.args[0];
        EXPECT_EQ(o.argumentText, "");
    }
    // A bad count is an error and is not clamped to 1 or 16. The whole word must be a number, so
    // "4x" fails, and "/A" is taken as the value of --jobs and refused, not passed on as a switch.
    const std::vector<std::vector<std::string_view>> wrong = {
        {"--jobs"},  {"--jobs", "0"}, {"--jobs", "17"}, {"--jobs=-1"},
        {"--jobs="}, {"--jobs=4x"},   {"--jobs=100"},   {"--jobs", "/A"}};
    for (const auto& args : wrong) {
        EXPECT_FALSE(Parse(args).error.empty()) << args.back();
    }
    const ProgramOptions o = Parse({"--progress", "/A"});
    EXPECT_TRUE(o.progress);
    EXPECT_EQ(o.argumentText, "/A");
}

TEST(ProgramOptions, BackupFolderAndRestoreFile) {
    const ProgramOptions both = Parse({"--backup-dir", "keep", "--restore=old/03-00-0.bin"});
    EXPECT_TRUE(both.error.empty()) << both.error;
    EXPECT_EQ(both.backupDir.value_or(""), "keep");
    EXPECT_EQ(both.restoreFile.value_or(""), "old/03-00-0.bin");
    const ProgramOptions backup = Parse({"/A", "--backup-dir=d", "--restorex"});
    EXPECT_FALSE(backup.error.empty()) << "an unknown option that starts like ours";
    const ProgramOptions withSwitch = Parse({"/A", "--backup-dir=d"});
    EXPECT_TRUE(withSwitch.error.empty());
    EXPECT_EQ(withSwitch.backupDir.value_or(""), "d");
    EXPECT_FALSE(withSwitch.restoreFile.has_value());
    EXPECT_EQ(withSwitch.argumentText, "/A");

    const std::vector<std::vector<std::string_view>> wrong = {
        {"--backup-dir"},
        {"--backup-dir="},
        {"--restore"},
        {"--restore="},
        {"--restore", "b.bin", "/A"},
        {"--restore", "b.bin", "--", "/O"},
        {"--restore", "b.bin", "--apply-power-settings"},
        {"--force", "/A"},
        {"--force"},
        {"--force=1", "--restore", "b.bin"}};
    for (const auto& args : wrong) {
        EXPECT_FALSE(Parse(args).error.empty()) << args.back();
    }
    EXPECT_FALSE(both.force) << "off unless given";
    const ProgramOptions forced = Parse({"--restore", "b.bin", "--force", "--dry-run"});
    EXPECT_TRUE(forced.error.empty()) << forced.error;
    EXPECT_TRUE(forced.force);
    EXPECT_EQ(Parse({"--force", "/A"}).error, "--force goes with --restore only");
}

TEST(ProgramOptions, CachePmCapabilityIsOffUnlessGiven) {
    EXPECT_FALSE(Parse({"/A"}).cachePmCapability);
    const ProgramOptions o = Parse({"/A", "--cache-pm-capability", "--jobs", "16"});
    EXPECT_TRUE(o.error.empty()) << o.error;
    EXPECT_TRUE(o.cachePmCapability);
    EXPECT_EQ(o.argumentText, "/A");
    // The option is a plain flag, so even a sensible-looking value makes it an error.
    EXPECT_FALSE(Parse({"--cache-pm-capability=1"}).error.empty());
    EXPECT_NE(ProgramHelpText().find("--cache-pm-capability"), std::string_view::npos);
}

TEST(ProgramOptions, HelpNamesEveryOptionAndTheExitStatuses) {
    const std::string help = ProgramHelpText();
    // A passed "/P" ends with -1: a shell on Linux sees 255, Windows the 32-bit -1.
#if defined(_WIN32)
    const char* const kPowerSwitchPassed = "  -1   \"/P\" passed";
#else
    const char* const kPowerSwitchPassed = "  255  \"/P\" passed";
#endif
    for (const char* word :
         {"--bench FILE", "--headless", "--answer=yes|no", "--jobs N", "--progress", "--help",
          "--version", "--report FILE", "--apply-power-settings", "--backup-dir DIR",
          "--restore FILE", "18", kPowerSwitchPassed, "  1 ", "  2 "}) {
        EXPECT_NE(help.find(word), std::string_view::npos) << word;
    }
    for (const char* word : {"-h, --help", "-V, --version", "--dry-run", "--answer yes|no",
                             "--cache-pm-capability", "--force"}) {
        EXPECT_NE(help.find(word), std::string_view::npos) << word;
    }
}

// Everything a parse decides, as one comparable text.
std::string Describe(const ProgramOptions& o) {
    std::ostringstream out;
    const auto opt = [](const std::optional<std::string>& v) { return v ? "[" + *v + "]" : "-"; };
    out << "bench" << opt(o.benchFile) << " headless" << o.headless << " answer"
        << static_cast<int>(o.yesNoAnswer) << " help" << o.help << " version" << o.version
        << " report" << opt(o.reportFile) << " apply" << o.applyPowerSettings << " progress"
        << o.progress << " jobs" << o.jobs << " backup" << opt(o.backupDir) << " restore"
        << opt(o.restoreFile) << " force" << o.force << " cache" << o.cachePmCapability << " dry"
        << o.dryRun << " text[" << o.argumentText << "] error[" << o.error << "]";
    for (const std::string& w : o.warnings) {
        out << " {" << w << "}";
    }
    return out.str();
}

// A value each value option takes.
std::string SampleValue(std::string_view name) {
    if (name == "--jobs") {
        return "4";
    }
    if (name == "--answer") {
        return "yes";
    }
    return "some/file";
}

TEST(ProgramOptions, EveryValueOptionTakesItsValueAsTheNextWordOrAfterEquals) {
    const std::string defaults = Describe(Parse({}));
    for (const OptionSpec& option : ProgramOptionTable()) {
        if (option.kind != OptionKind::Value) {
            continue;
        }
        const std::string name(option.name);
        const std::string value = SampleValue(name);
        const std::string joined = name + "=" + value;
        const ProgramOptions twoWords = Parse({name, value});
        EXPECT_TRUE(twoWords.error.empty()) << name << ": " << twoWords.error;
        EXPECT_NE(Describe(twoWords), defaults) << name << " changed nothing";
        EXPECT_EQ(Describe(twoWords), Describe(Parse({joined}))) << name;
        // The value word is the option's, never switch text, even when it looks like a switch.
        if (name != "--jobs" && name != "--answer") {
            EXPECT_EQ(Parse({name, "/A"}).argumentText, "") << name;
        }
        const std::string missing = name + " " + std::string(option.valueError);
        EXPECT_EQ(Parse({name}).error, missing);
        EXPECT_EQ(Parse({name + "x"}).error, "unknown option " + name + "x");
    }
}

TEST(ProgramOptions, FlagsTakeNoValueAndShortNamesCountOnlyBeforeTheDoubleDash) {
    for (const OptionSpec& option : ProgramOptionTable()) {
        const std::string name(option.name);
        if (option.kind == OptionKind::Value) {
            continue;
        }
        EXPECT_EQ(Parse({name + "=1"}).error, "unknown option " + name + "=1");
        if (option.kind == OptionKind::Flag) {
            const std::string set = Describe(Parse({name}));
            EXPECT_NE(set, Describe(Parse({}))) << name << " changed nothing";
            EXPECT_EQ(Parse({"--", name}).argumentText, name);
            if (!option.shortName.empty()) {
                const std::string shortName(option.shortName);
                EXPECT_EQ(Describe(Parse({shortName})), set) << shortName;
                EXPECT_EQ(Parse({"--", shortName}).argumentText, shortName);
            }
        }
    }
}

TEST(ProgramOptions, HelpHasEveryTableEntryAtTheStartOfALineAndNoFigures) {
    const std::string help = ProgramHelpText();
    for (const OptionSpec& option : ProgramOptionTable()) {
        // "--" is the start of others' usage too: the entry ends in a space or the line's end.
        const std::string entry = "\n  " + OptionUsage(option);
        bool found = false;
        for (std::size_t at = help.find(entry); at != std::string::npos && !found;
             at = help.find(entry, at + 1)) {
            const char next = help[at + entry.size()];
            found = next == ' ' || next == '\n';
        }
        EXPECT_TRUE(found) << OptionUsage(option);
    }
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80u) << line;
        // Timings belong to the docs, not to the options.
        EXPECT_FALSE(std::regex_search(line, std::regex("[0-9] (s|ms|µs)\\b"))) << line;
    }
}

TEST(ProgramOptions, ShortHelpAndVersionAndAnswerAsTwoWords) {
    EXPECT_TRUE(Parse({"-h"}).help);
    EXPECT_TRUE(Parse({"-V"}).version);
    EXPECT_EQ(Parse({"-h"}).argumentText, "");
    // After "--" they are switch text like any other word.
    EXPECT_FALSE(Parse({"--", "-h"}).help);
    EXPECT_EQ(Parse({"--", "-h"}).argumentText, "-h");
    EXPECT_EQ(Parse({"--answer", "yes", "/A"}).yesNoAnswer, PromptAnswer::Yes);
    // The word "yes" belongs to --answer and must not leak into the switch text.
    EXPECT_EQ(Parse({"--answer", "yes", "/A"}).argumentText, "/A");
    // When the option is repeated, the later answer wins, also across the two spellings.
    EXPECT_EQ(Parse({"--answer=yes", "--answer", "no"}).yesNoAnswer, PromptAnswer::No);
    // The values are case-sensitive, and a following switch is not skipped to look for one. The
    // first element spells out its type because the list takes its element type from it; the bare
    // braces after it could not supply one.
    for (const std::vector<std::string_view>& wrong :
         {std::vector<std::string_view>{"--answer", "/A"}, {"--answer", "YES"}, {"--answer"}}) {
        EXPECT_FALSE(Parse(wrong).error.empty()) << wrong.back();
    }
    const ProgramOptions dry = Parse({"--dry-run", "/A"});
    EXPECT_TRUE(dry.dryRun);
    EXPECT_EQ(dry.argumentText, "/A");
    EXPECT_FALSE(Parse({"/A"}).dryRun);
    // A dry run can be combined with a restore, unlike the power settings below.
    const ProgramOptions dryRestore = Parse({"--dry-run", "--restore", "b.bin"});
    EXPECT_TRUE(dryRestore.error.empty()) << dryRestore.error;
    EXPECT_TRUE(dryRestore.dryRun);
    // Applying the stored power settings writes power/control: it has no dry form.
    EXPECT_FALSE(Parse({"--dry-run", "--apply-power-settings"}).error.empty());
}

TEST(ProgramOptions, WarningsForForeignDashWordsAndSwitchesInsideWords) {
    // Unknown words with one dash are only warned about, unlike unknown "--" words. Switches are
    // found in either case and anywhere in a word: "/A/S" is accepted silently, but "lot/Alpha-7"
    // is reported for "/A", as a lot name could set off a switch by accident. "-o/a" earns two
    // warnings, the dash one first. "x/Py/s" gets one warning naming both switches.
    const struct {
        std::vector<std::string_view> args;
        std::vector<std::string> warnings; // each a part of one warning line, in order
    } cases[] = {
        {{"/A", "/L", "12ab56_00_01_02"}, {}},
        {{"/A/S"}, {}},
        {{"/a", "/o"}, {}},
        {{"/L1.0"}, {}},
        {{"/L", "1.0", "/DBG", "3"}, {}},
        {{"--", "-x"}, {}},
        {{"-x", "/A"}, {"\"-x\" is not an option"}},
        {{"-help"}, {"\"-help\" is not an option"}},
        {{"-o/a"}, {"\"-o/a\" is not an option", "\"-o/a\" holds the switch \"/A\""}},
        {{"lot/Alpha-7"}, {"\"lot/Alpha-7\" holds the switch \"/A\""}},
        {{"/A", "batch/_o1"}, {"\"batch/_o1\" holds the switch \"/O\""}},
        {{"x/Py/s"}, {"\"x/Py/s\" holds the switch \"/P\", \"/S\""}},
        {{"/L1.0/A"}, {"\"/L1.0/A\" holds the switch \"/A\", \"/L\""}},
    };
    for (const auto& c : cases) {
        const ProgramOptions o = Parse(c.args);
        EXPECT_TRUE(o.error.empty()) << c.args[0];
        // The counts must agree before the loop below indexes both lists with the same i.
        ASSERT_EQ(o.warnings.size(), c.warnings.size()) << c.args[0];
        for (std::size_t i = 0; i < c.warnings.size(); ++i) {
            // Looks for a part of the line, so the wording around it can change.
            EXPECT_NE(o.warnings[i].find(c.warnings[i]), std::string::npos)
                << c.args[0] << ": " << o.warnings[i];
        }
    }
}

TEST(ProgramOptions, VersionMatchesTheNumbersInTheTitle) {
    std::string numbers(kProductVersion);
    // Turns a number such as 1.2.3 into "1, 2, 3", the form used in the title. Each pass replaces
    // the first dot left, and the replacement holds no dot, so the loop ends.
    for (std::size_t dot = numbers.find('.'); dot != std::string::npos; dot = numbers.find('.')) {
        numbers.replace(dot, 1, ", ");
    }
    EXPECT_TRUE(kDialogTitle.ends_with("Ver " + numbers)) << kDialogTitle;
}

} // namespace
} // namespace nimbrel
