// The command line: working copy and switch table on arbitrary argument text, plus the
// program's own option parsing on the same bytes split into arguments, checked against a
// plain reading of those arguments.
#include "app/CommandLine.h"
#include "app/ProgramOptions.h"
#include "app/TextCut.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nimbrel::ProgramOptions;

// Aborting makes the fuzzer keep the input as a crash, and unlike assert it also works in builds
// with NDEBUG.
void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The value of "--name=value" or of "--name value"; false when the option is not this one.
bool Valued(const std::vector<std::string_view>& args, std::size_t& i, std::string_view name,
            std::optional<std::string_view>& value) {
    const std::string_view arg = args[i];
    if (arg == name) {
        // Moves i onto the value so the caller's loop steps over it. The next argument is taken
        // whatever it looks like: in "--jobs --help" the value is "--help". With nothing after the
        // name the result is still true but value stays empty, which the caller counts as an
        // error.
        value = i + 1 < args.size() ? std::optional(args[++i]) : std::nullopt;
        return true;
    }
    // The length test comes first so that indexing at name.size() stays inside the argument.
    // "--jobs=" gives an empty value, not a missing one, and "--jobsx" is no match.
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

// What the arguments say, read plainly, against what the parser made of them: every option
// accepted is one of ours with a valid value, every other argument goes to the switch text in
// order, and an error is given exactly when something is wrong.
void CheckOptions(const std::vector<std::string_view>& args, const ProgramOptions& options) {
    ProgramOptions expected;
    bool wrong = false;
    bool ended = false;
    // Stops at the first error, since nothing after it can make the command line valid again.
    for (std::size_t i = 0; i < args.size() && !wrong; ++i) {
        const std::string_view arg = args[i];
        std::optional<std::string_view> value;
        // A single dash is not an option here, and after a bare "--" even "--help" is plain text.
        // The "--" itself is not passed on.
        if (ended || !arg.starts_with("--")) {
            // The space depends on the text so far, not on the argument's position: "" then "a"
            // gives "a", while "a", "", "b" gives "a", two spaces, "b".
            expected.argumentText += (expected.argumentText.empty() ? "" : " ");
            expected.argumentText += arg;
        } else if (arg == "--") {
            ended = true;
        } else if (arg == "--headless") {
            expected.headless = true;
        } else if (arg == "--help") {
            expected.help = true;
        } else if (arg == "--version") {
            expected.version = true;
        } else if (arg == "--apply-power-settings") {
            expected.applyPowerSettings = true;
        } else if (arg == "--progress") {
            expected.progress = true;
        } else if (arg == "--cache-pm-capability") {
            expected.cachePmCapability = true;
        } else if (Valued(args, i, "--jobs", value)) {
            unsigned n = 0;
            // Two digits at most, so n cannot exceed 99 or overflow. "08" is read as 8, but "016"
            // is refused for its length even though its value would be in range.
            const bool digits = value && !value->empty() && value->size() <= 2 &&
                                value->find_first_not_of("0123456789") == std::string_view::npos;
            for (const char c : digits ? *value : std::string_view{}) {
                n = n * 10 + static_cast<unsigned>(c - '0');
            }
            wrong = !digits || n < 1 || n > 16;
            expected.jobs = wrong ? expected.jobs : n;
        } else if (arg.starts_with("--answer=")) {
            // Only the form with "=" is known; "--answer yes" falls through to the last branch and
            // is an error. 9 is the length of "--answer=".
            const std::string_view answer = arg.substr(9);
            wrong = answer != "yes" && answer != "no";
            if (!wrong) {
                expected.yesNoAnswer =
                    answer == "yes" ? nimbrel::PromptAnswer::Yes : nimbrel::PromptAnswer::No;
            }
        } else if (Valued(args, i, "--bench", value)) {
            // Only a missing value is wrong at this point. An empty one is judged after the loop,
            // because a later --bench may replace it.
            wrong = !value;
            expected.benchFile = value ? std::optional(std::string(*value)) : std::nullopt;
        } else if (Valued(args, i, "--report", value)) {
            wrong = !value;
            expected.reportFile = value ? std::optional(std::string(*value)) : std::nullopt;
        } else {
            wrong = true;
        }
    }
    // These rules look at the final values, so "--bench= --bench=x" passes and the order of
    // --apply-power-settings and --bench does not matter.
    wrong = wrong || (expected.benchFile && expected.benchFile->empty()) ||
            (expected.reportFile && expected.reportFile->empty()) ||
            (expected.applyPowerSettings && expected.benchFile);
    // Checks both directions: a bad command line must carry a message, and a good one must not.
    // The other fields are compared only when the line was accepted.
    Check(options.error.empty() == !wrong);
    if (wrong) {
        return;
    }
    Check(options.argumentText == expected.argumentText);
    Check(options.headless == expected.headless && options.help == expected.help &&
          options.version == expected.version && options.progress == expected.progress &&
          options.applyPowerSettings == expected.applyPowerSettings &&
          options.cachePmCapability == expected.cachePmCapability);
    // The range is tested on its own as well, so it also covers the default used when --jobs is
    // absent.
    Check(options.jobs == expected.jobs && options.jobs >= 1 && options.jobs <= 16);
    Check(options.yesNoAnswer == expected.yesNoAnswer);
    Check(options.benchFile == expected.benchFile && options.reportFile == expected.reportFile);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string copy = BuildWorkingCopy(text);
    if (copy.size() > text.size()) {
        std::abort();
    }
    // The search is for the two characters anywhere in the working copy, so "/HELLO" asks for
    // usage too.
    if (WantsUsage(copy) !=
        (copy.find("/?") != std::string::npos || copy.find("/H") != std::string::npos)) {
        std::abort();
    }
    const SwitchScan scan = ScanModeSwitches(copy);
    const StartupSwitches& sw = scan.switches;
    // A restricted version takes the whole working copy as its pattern. The next check follows
    // from this: the version is missing only when that copy is empty.
    if (sw.versionRestricted && sw.versionPattern != copy) {
        std::abort();
    }
    if (scan.versionMissing != (sw.versionRestricted && sw.versionPattern.empty())) {
        std::abort();
    }
    // Underscores, tabs, line feeds and small letters must be gone from the pattern before it is
    // used for matching.
    for (char c : sw.versionPattern) {
        if (c == '_' || c == '\t' || c == '\n' || (c >= 'a' && c <= 'z')) {
            std::abort();
        }
    }

    const std::string cut = CutText(text, 126);
    // The cut must be a prefix of the text and within the limit; how much shorter it may be is
    // left open.
    if (cut.size() > 126 || text.substr(0, cut.size()) != cut) {
        std::abort();
    }

    // Arguments split at NUL bytes, as an argv would hold them.
    std::vector<std::string_view> args;
    std::size_t start = 0;
    // Runs one step past the data to close the last argument, testing i == size first so
    // data[size] is not read. "a", NUL, "b" gives two arguments, and empty input gives one empty
    // argument.
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            args.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    const ProgramOptions options = ParseProgramOptions(args);
    // Each joining space stands in for a NUL that split two arguments, so the joined text cannot
    // outgrow the input.
    if (options.argumentText.size() > size) {
        std::abort();
    }
    CheckOptions(args, options);
    return 0;
}
