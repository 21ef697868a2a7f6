#pragma once
// Recovery records that wait for a controller the scan did not find at their location: the
// board may have moved or been taken out. They are never applied elsewhere by guess, so every
// run says they are there.

#include "hw/ControllerTable.h"

#include <string>
#include <vector>

namespace nimbrel {

class RecoveryStore;

// "recovery record for 03:00.0 waits: no such controller now (<folder>/03-00-0.json)", one
// line per record named for a location where the table holds no controller, in name order.
std::vector<std::string> WaitingRecordLines(RecoveryStore& store, const ControllerTable& table);

} // namespace nimbrel
