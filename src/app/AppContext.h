#pragma once
// What the program hands to the main dialog, whichever front end shows it: the machine
// (real or bench), the command line, the start-up directory and the standard streams.

#include <iosfwd>
#include <string>

namespace nimbrel {

class VeskIo;
class MillisecondClock;
class SystemRestart;
class DeviceEnumerator;
class MachineRegistry;
class DeviceConsole;
class RunReport;
class BackupDirectory;
class StopRequest;
class RecoveryStore;
class AllocationFaults;
class TrustedKeyFolder;

struct AppContext {
    VeskIo& io;
    MillisecondClock& clock;
    SystemRestart& systemRestart;
    DeviceEnumerator& devices;
    MachineRegistry& registry;
    DeviceConsole& console;
    std::string currentDirectory;       // the process's current directory at start
    std::string argumentText;           // the switch arguments, joined with single spaces
    std::ostream& out;                  // standard output: "/P" reports here
    std::ostream& err;                  // standard error
    RunReport* report = nullptr;        // --report: written at the end of each run
    unsigned jobs = 1;                  // controllers a run may work on at once (1..16)
    bool cachePmCapability = false;     // --cache-pm-capability
    bool dryRun = false;                // --dry-run: a Start run only says what it would do
    StopRequest* stop = nullptr;        // set by signals; none: only the front end can ask a stop
    BackupDirectory* backups = nullptr; // --backup-dir: full copies before each first erase
    std::string restoreFile = {};       // --restore: start-up restores this backup, then ends
    bool restoreForce = false;          // --force: even a backup of a flash cut short

    // Kept tables on disk during an update; null: none.
    RecoveryStore* recovery = nullptr;
    // Public keys firmware images must be signed with, when it holds any; null: no check.
    const TrustedKeyFolder* trustedKeys = nullptr;
    // Test hook: allocations of a run that are to fail; null: none.
    AllocationFaults* allocationFaults = nullptr;
};

} // namespace nimbrel
