/*
 * Ends the process at once, without running exit handlers or static destructors.
 */
#include "platform/ProcessEnd.h"

#include <unistd.h>

namespace nimbrel {

void EndProcessAtOnce(int status) {
    ::_exit(status);
}

} // namespace nimbrel
