/*
 * Lowers the calling thread's priority; stop signals need no per-thread step on Windows.
 */
#include "platform/WorkerThreads.h"

#include <windows.h>

namespace nimbrel {

void LowerCurrentThreadPriority() {
    (void)SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}

void LeaveStopSignalsToOtherThreads() {}

} // namespace nimbrel
