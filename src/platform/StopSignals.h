#pragma once
// The system's stop requests routed to a StopRequest while this object lives: SIGTERM, SIGINT
// and SIGHUP on POSIX; Ctrl+C, Ctrl+Break and closing the console on Windows. The first one
// asks the program to stop between controllers; a second ends the process at once.

#include "platform/StopRequest.h"

namespace nimbrel {

// Where the system has no status of its own for a process ended by a second stop (Windows
// gives 0xC000013A, which a batch file's "if errorlevel 1" does not see), the process ends with
// this one, as shells report an interrupted program.
inline constexpr int kExitSecondStop = 130;

class StopSignals {
  public:
    explicit StopSignals(StopRequest& request);
    ~StopSignals();
    // The program is about to end: from here on any stop signal ends the process at once, so
    // none is left unanswered. True when a stop was asked for before.
    bool Seal() noexcept;

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
};

} // namespace nimbrel
