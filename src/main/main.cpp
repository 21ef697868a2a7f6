// nimbrelwin: finds the Orvik controllers and updates their flash, in a window or headless.
#include "app/AppContext.h"
#include "app/BackupDirectory.h"
#include "app/CommandLine.h"
#include "app/FrontEnd.h"
#include "app/ProgramOptions.h"
#include "app/Report.h"
#include "app/Version.h"
#include "main/BenchContext.h"
#include "platform/StopRequest.h"
#include "platform/StopSignals.h"
#include "platform/Utf8Path.h"
#include "sim/Bench.h"
#include "sim/BenchPlatform.h"
#include "ui/text/Headless.h"
#include "ui/text/TextPrompter.h"
#include "update/AllocationFaults.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#if defined(NIMBREL_HAVE_WIN32)
#include "ui/win32/RunNimbrelWindow.h"
#endif
#if defined(_WIN32)
#include "platform/windows/ProcessStart.h"
#include "platform/windows/WindowsMachine.h"
#include "platform/windows/WindowsRecoveryStore.h"
#include "platform/windows/WindowsTrustedKeyFolder.h"
#else
#include "platform/linux/CurrentDirectory.h"
#include "platform/linux/DisplayProbe.h"
#include "platform/linux/ExecutablePath.h"
#include "platform/linux/LinuxMachine.h"
#include "platform/linux/PosixRecoveryStore.h"
#include "platform/linux/PosixTrustedKeyFolder.h"
#include "platform/linux/StoredPowerSettings.h"
#endif

namespace {

using namespace nimbrel;
#if defined(_WIN32)
namespace os = windows_platform;
#else
namespace os = linux_platform;
#endif

std::string CurrentDirectory() {
    std::string directory = os::ProcessCurrentDirectory();
    // Never let the settings file fall back to the file-system root.
    return directory.empty() ? std::string(".") : directory;
}

int RunWindowOrText(AppContext& app, const ProgramOptions& options, std::string_view caption) {
    // A restore runs unattended, like "/A", and only headless; a dry run only prints what it
    // would do, which needs no window.
    if (!options.headless && !options.restoreFile && !options.dryRun) {
#if defined(NIMBREL_HAVE_QT)
        // Probed first: the toolkit ends the process when its display does not answer.
        if (linux_platform::DisplayUsable(linux_platform::ReadDisplayEnvironment(),
                                          linux_platform::SystemDisplayProbes())) {
            return RunQtDialog(app);
        }
        std::cerr << "nimbrelwin: no display, running headless\n";
#elif defined(NIMBREL_HAVE_WIN32)
        if (const std::optional<int> status = win32::RunNimbrelWindow(app, caption)) {
            return *status;
        }
        std::cerr << "nimbrelwin: no window could be made, running headless\n";
#elif !defined(_WIN32) && !defined(NIMBREL_TEXT_ONLY)
        std::cerr << "nimbrelwin: built without a window, running headless\n";
#endif
    }
    return RunHeadless(app, options.yesNoAnswer, caption, options.progress);
}

// `report` outlives the front end: a stop taken after it was written still goes into it.
int RunFrontEnd(AppContext& app, const ProgramOptions& options, std::string_view caption,
                std::optional<RunReport>& report) {
    if (options.reportFile) {
        report.emplace(*options.reportFile, options.benchFile.value_or(""));
        app.report = &*report;
    }
    std::optional<BackupDirectory> backups;
    if (options.backupDir) {
        backups.emplace(*options.backupDir);
        app.backups = &*backups;
    }
    app.restoreFile = options.restoreFile.value_or("");
    app.restoreForce = options.force;
    const int status = RunWindowOrText(app, options, caption);
    app.report = nullptr;
    app.backups = nullptr;
    // A script that asked for a report must not take a missing one for a result.
    return report && report->WriteFailed() ? 2 : status;
}

#if !defined(_WIN32)
// Run at boot: the stored values outlive a reboot, power/control does not. Always the
// machine's own folders: no option or environment names others.
int ApplyPowerSettings() {
    const linux_platform::LinuxMachineOptions machine;
    return linux_platform::ApplyStoredPowerSettingsAtBoot({machine.registryRoot, machine.sysfsRoot},
                                                          std::cout, std::cerr);
}
#endif

// The last word on a stop: one that came after the front end had settled it (or that it never
// saw) still ends the program as stopped, said once, and the run's report says so as the exit
// does. From here on a signal ends the process at once; a report being replaced then is the
// old one or the new one, whole.
int SettleLateStop(StopSignals& signals, StopRequest& stop, int status,
                   std::optional<RunReport>& report) {
    if (!signals.Seal()) {
        return status;
    }
    if (stop.FirstToSay()) {
        std::cerr << "nimbrelwin: stopped\n";
    }
    std::string problem;
    if (report && !report->MarkStopped(problem)) {
        std::cerr << "nimbrelwin: report not written: " << problem << '\n';
    }
    return status == 0 ? 2 : status;
}

} // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    (void)argc;
    (void)argv;
#if defined(NIMBREL_GUI_SUBSYSTEM)
    os::UseParentConsole();
#endif
    os::UseBinaryStandardStreams();
    const std::vector<std::string> programArgs = os::Utf8Arguments();
    const std::vector<std::string_view> args(programArgs.begin() + (programArgs.empty() ? 0 : 1),
                                             programArgs.end());
#else
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
    const ProgramOptions options = ParseProgramOptions(args);
    if (!options.error.empty()) {
        std::cerr << "nimbrelwin: " << options.error << " (try --help)\n";
        return 2;
    }
    for (const std::string& warning : options.warnings) {
        std::cerr << "nimbrelwin: " << warning << '\n';
    }
    if (options.help) {
        std::cout << ProgramHelpText();
        return 0;
    }
    if (options.version) {
        std::cout << kProgramName << ' ' << kProductVersion << '\n';
        return 0;
    }
    if (options.applyPowerSettings) {
#if defined(_WIN32)
        // The stored value itself is what the system reads at boot here.
        return 0;
#else
        return ApplyPowerSettings();
#endif
    }

    if (options.backupDir) {
        // Checked before anything else: a run must not find out half-way that it cannot keep
        // its backups.
        std::string problem;
        if (!BackupDirectory::Check(*options.backupDir, problem)) {
            std::cerr << "nimbrelwin: " << problem << '\n';
            return 2;
        }
    }

    // From here on a first SIGTERM, SIGINT or SIGHUP (Ctrl+C, Ctrl+Break or a closed console on
    // Windows) lets the controllers in progress finish and starts no other; a second one ends
    // the process at once.
    StopRequest stop;
    StopSignals stopSignals(stop);

    const std::string directory = CurrentDirectory();
    const std::string caption = ExecutableCaption(os::ExecutablePath(argc > 0 ? argv[0] : ""));
    if (options.benchFile) {
        std::string error;
        std::unique_ptr<sim::Bench> bench =
            sim::Bench::FromFile(PathFromUtf8(*options.benchFile), error);
        if (!bench) {
            std::cerr << "nimbrelwin: " << error << '\n';
            return 2;
        }
        sim::BenchPlatform platform(*bench);
        AppContext app = BenchAppContext(*bench, platform, directory, options.argumentText,
                                         std::cout, std::cerr);
        app.jobs = options.jobs;
        // The bench keeps its records beside its persisted flash, under the same rules.
        std::error_code ec;
        std::filesystem::path recoveryFolder = bench->StateDirectory() / "recovery";
        if (const auto absolute = std::filesystem::absolute(recoveryFolder, ec); !ec) {
            recoveryFolder = absolute.lexically_normal();
        }
#if defined(_WIN32)
        windows_platform::WindowsRecoveryStore recovery(Utf8FromPath(recoveryFolder), false);
#else
        linux_platform::PosixRecoveryStore recovery(recoveryFolder);
#endif
        app.recovery = &recovery;
        // Its trusted keys beside them too, owned by the running user; the folders above are
        // judged from the bench's own folder down.
        const std::filesystem::path keyFolder = recoveryFolder.parent_path() / "trusted-keys";
#if defined(_WIN32)
        windows_platform::WindowsTrustedKeyFolder trustedKeys(
            Utf8FromPath(keyFolder), true, Utf8FromPath(keyFolder.parent_path()));
#else
        linux_platform::PosixTrustedKeyFolder trustedKeys(keyFolder, ::geteuid(),
                                                          keyFolder.parent_path());
#endif
        app.trustedKeys = &trustedKeys;
        app.dryRun = options.dryRun;
        app.cachePmCapability = options.cachePmCapability;
        app.stop = &stop;
        AllocationFaults allocationFaults(bench->MemoryFaults().failProgressReport,
                                          bench->MemoryFaults().failImageCopies);
        app.allocationFaults = &allocationFaults;
        std::optional<RunReport> report;
        const int status = RunFrontEnd(app, options, caption, report);
        bench->WaitBeforeExit();
        // The flash contents go back to their files now, so a failure can still be said.
        bench->Persist();
        const std::vector<std::string> problems = bench->FileProblems();
        for (const std::string& problem : problems) {
            std::cerr << "nimbrelwin: bench file not written: " << problem << '\n';
        }
        if (!problems.empty()) {
            return SettleLateStop(stopSignals, stop, 2, report);
        }
        return SettleLateStop(stopSignals, stop, status, report);
    }

#if defined(_WIN32)
    windows_platform::WindowsMachine machine(std::cerr);
#else
    linux_platform::LinuxMachine machine(linux_platform::LinuxMachineOptions{}, std::cerr);
#endif
    AppContext app{
        machine.io,      machine.clock, machine.systemRestart, machine.devices, machine.registry,
        machine.console, directory,     options.argumentText,  std::cout,       std::cerr};
    app.jobs = options.jobs;
    app.recovery = &machine.recovery;
#if defined(_WIN32)
    const windows_platform::WindowsTrustedKeyFolder trustedKeys(
        windows_platform::ProgramDataTrustedKeysFolder(), false,
        windows_platform::ProgramDataFolder());
#else
    const linux_platform::PosixTrustedKeyFolder trustedKeys(linux_platform::kTrustedKeysFolder, 0);
#endif
    app.trustedKeys = &trustedKeys;
    app.dryRun = options.dryRun;
    app.cachePmCapability = options.cachePmCapability;
    app.stop = &stop;
    // Why there is no hardware access is said at once, before the scan and its notice (the
    // usage loads nothing); what only the load itself finds out is said at the end.
    std::string said;
    if (!WantsUsage(BuildWorkingCopy(options.argumentText))) {
        said = machine.io.ProbeLoad();
        if (!said.empty()) {
            std::cerr << "nimbrelwin: no hardware access: " << said << '\n' << std::flush;
        }
    }
    std::optional<RunReport> report;
    const int status = RunFrontEnd(app, options, caption, report);
    if (const std::string problem = machine.io.LoadProblem(); !problem.empty() && problem != said) {
        std::cerr << "nimbrelwin: no hardware access: " << problem << '\n';
    }
    return SettleLateStop(stopSignals, stop, status, report);
}
