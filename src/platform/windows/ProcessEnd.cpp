#include "platform/ProcessEnd.h"

#include <windows.h>

namespace nimbrel {

void EndProcessAtOnce(int status) {
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    // TerminateProcess on the own process does not return; should it, end all the same.
    ::ExitProcess(static_cast<UINT>(status));
}

} // namespace nimbrel
