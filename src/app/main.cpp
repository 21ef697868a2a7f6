// nimbrelwin: finds the Orvik controllers and updates their flash, in a window or headless.
#include "app/AppContext.h"
#include "app/FrontEnd.h"
#include "app/ProgramOptions.h"
#include "platform/linux/CurrentDirectory.h"
#include "platform/linux/DisplayProbe.h"
#include "platform/linux/ExecutablePath.h"
#include "platform/linux/LinuxMachine.h"
#include "sim/Bench.h"
#include "sim/BenchPlatform.h"
#include "ui/text/Headless.h"
#include "ui/text/TextPrompter.h"

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace nimbrel;

std::string CurrentDirectory() {
    std::string directory = linux_platform::ProcessCurrentDirectory();
    // Never let the settings file fall back to the file-system root.
    return directory.empty() ? std::string(".") : directory;
}

int RunFrontEnd(AppContext& app, const ProgramOptions& options, std::string_view caption) {
    if (!options.headless) {
#if defined(NIMBREL_HAVE_QT)
        // Probed first: the toolkit ends the process when its display does not answer.
        if (linux_platform::DisplayUsable(linux_platform::ReadDisplayEnvironment(),
                                          linux_platform::SystemDisplayProbes())) {
            return RunQtDialog(app);
        }
        std::cerr << "nimbrelwin: no display, running headless\n";
#else
        std::cerr << "nimbrelwin: built without a window, running headless\n";
#endif
    }
    return RunHeadless(app, options.yesNoAnswer, caption, options.progress);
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
    const std::string caption =
        ExecutableCaption(linux_platform::ExecutablePath(argc > 0 ? argv[0] : ""));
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
        app.jobs = options.jobs;
        return RunFrontEnd(app, options, caption);
    }

    linux_platform::LinuxMachine machine(linux_platform::LinuxMachineOptions{}, std::cerr);
    AppContext app{
        machine.io,      machine.clock, machine.systemRestart, machine.devices, machine.registry,
        machine.console, directory,     options.argumentText,  std::cout,       std::cerr};
    app.jobs = options.jobs;
    const int status = RunFrontEnd(app, options, caption);
    if (const std::string problem = machine.io.LoadProblem(); !problem.empty()) {
        std::cerr << "nimbrelwin: no hardware access: " << problem << '\n';
    }
    return status;
}
