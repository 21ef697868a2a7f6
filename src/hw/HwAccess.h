#pragma once
// What every hardware operation needs: the access library and the millisecond clock.

#include "platform/MillisecondClock.h"
#include "platform/VeskIo.h"

namespace nimbrel {

struct HwAccess {
    VeskIo& io;
    MillisecondClock& clock;
    // Each open walks the capability list once; later power-state checks read only the
    // control/status byte found (--cache-pm-capability). Off: every check walks the list.
    bool cachePmCapability = false;
};

} // namespace nimbrel
