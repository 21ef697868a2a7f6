#pragma once
// Discovery of the supported controllers on the PCI bus.

#include "hw/ControllerTable.h"
#include "platform/VeskIo.h"

namespace nimbrel {

// Clears the table and fills slots 0..count-1 in bus, device, function order. At most 16
// controllers are kept; once the table is full nothing more is read. Performs no write.
void ScanControllers(VeskIo& io, ControllerTable& table);

} // namespace nimbrel
