#pragma once
// Ends the process at once, as a power cut would: no destructors, no flush of buffered output,
// nothing registered to run at exit.

namespace nimbrel {

[[noreturn]] void EndProcessAtOnce(int status);

} // namespace nimbrel
