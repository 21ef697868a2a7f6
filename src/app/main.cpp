// nimbrelwin: finds the Orvik controllers and updates their flash, in a window or headless.
#include "app/AppContext.h"
#include "app/EmptyMachine.h"
#include "app/FrontEnd.h"
#include "app/Headless.h"
#include "app/ProgramOptions.h"
#include "sim/Bench.h"
#include "sim/BenchPlatform.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace nimbrel;

// A window can only be shown where a display (or Qt's offscreen platform) is set up.
bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return true;
        }
    }
    return false;
}

std::string CurrentDirectory() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    return ec ? std::string(".") : cwd.string();
}

int RunFrontEnd(AppContext& app, const ProgramOptions& options) {
    if (!options.headless) {
#if defined(NIMBREL_HAVE_QT)
        if (HasDisplay()) {
            return RunQtDialog(app);
        }
        std::cerr << "nimbrelwin: no display, running headless\n";
#else
        std::cerr << "nimbrelwin: built without a window, running headless\n";
#endif
    }
    return RunHeadless(app, options.yesNoAnswer);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ProgramOptions options = ParseProgramOptions(args);
    if (!options.error.empty()) {
        std::cerr << "nimbrelwin: " << options.error << " (try --help)\n";
        return 2;
    }
    if (options.help) {
        std::cout << ProgramHelpText();
        return 0;
    }

    const std::string directory = CurrentDirectory();
    if (options.benchFile) {
        std::string error;
        std::unique_ptr<sim::Bench> bench = sim::Bench::FromFile(*options.benchFile, error);
        if (!bench) {
            std::cerr << "nimbrelwin: " << error << '\n';
            return 2;
        }
        sim::BenchPlatform platform(*bench);
        AppContext app{*bench,
                       platform.Clock(),
                       platform.Restart(),
                       platform.Devices(),
                       platform.Registry(),
                       platform.Console(),
                       directory,
                       options.argumentText,
                       std::cout,
                       std::cerr};
        return RunFrontEnd(app, options);
    }

    EmptyMachine machine("hardware access is not available in this build");
    std::cerr << "nimbrelwin: " << machine.LoadProblem() << "; no controller can be found\n";
    AppContext app{machine,   machine,  machine,   machine,
                   machine,   machine,  directory, options.argumentText,
                   std::cout, std::cerr};
    return RunFrontEnd(app, options);
}
