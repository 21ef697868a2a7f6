// The command line: working copy and switch table on arbitrary argument text, plus the
// program's own option parsing on the same bytes split into arguments.
#include "app/CommandLine.h"
#include "app/ProgramOptions.h"
#include "app/TextCut.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::string copy = BuildWorkingCopy(text);
    if (copy.size() > text.size()) {
        std::abort();
    }
    if (WantsUsage(copy) !=
        (copy.find("/?") != std::string::npos || copy.find("/H") != std::string::npos)) {
        std::abort();
    }
    const SwitchScan scan = ScanModeSwitches(copy);
    const StartupSwitches& sw = scan.switches;
    if (sw.versionRestricted && sw.versionPattern != copy) {
        std::abort();
    }
    if (scan.versionMissing != (sw.versionRestricted && sw.versionPattern.empty())) {
        std::abort();
    }
    for (char c : sw.versionPattern) {
        if (c == '_' || c == '\t' || c == '\n' || (c >= 'a' && c <= 'z')) {
            std::abort();
        }
    }

    const std::string cut = CutText(text, 126);
    if (cut.size() > 126 || text.substr(0, cut.size()) != cut) {
        std::abort();
    }

    // Arguments split at NUL bytes, as an argv would hold them.
    std::vector<std::string_view> args;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0) {
            args.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    const ProgramOptions options = ParseProgramOptions(args);
    if (options.argumentText.size() > size) {
        std::abort();
    }
    return 0;
}
