#pragma once
// Threads that work on controllers run below the thread that owns the window, so that on a
// machine with fewer cores than workers the window still answers at once.

namespace nimbrel {

// Lowers the calling thread's scheduling priority a little; failure changes nothing else.
void LowerCurrentThreadPriority();

} // namespace nimbrel
