#pragma once
// What every hardware operation needs: the access library and the millisecond clock.

#include "hw/VeskIo.h"
#include "platform/MillisecondClock.h"

namespace nimbrel {

struct HwAccess {
    VeskIo& io;
    MillisecondClock& clock;
};

} // namespace nimbrel
