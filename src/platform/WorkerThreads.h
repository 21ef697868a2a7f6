#pragma once
// Threads that work on controllers run below the thread that owns the window, so that on a
// machine with fewer cores than workers the window still answers at once.

namespace nimbrel {

// Lowers the calling thread's scheduling priority a little; failure changes nothing else.
void LowerCurrentThreadPriority();

// Stop signals (SIGTERM, SIGINT, SIGHUP) are taken by the threads that wait for the work, never
// by the calling worker, which may be deep in a transfer; threads it starts inherit this. On
// Windows stop requests come on a thread of their own, and this does nothing.
void LeaveStopSignalsToOtherThreads();

} // namespace nimbrel
