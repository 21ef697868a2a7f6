#pragma once
// Identification of the flash part behind a controller's SPI engine.

#include "flash/FlashPart.h"
#include "hw/HwAccess.h"

namespace nimbrel {

// Needs device.controller set and its SPI grant held. True: part and known describe the
// flash (a listed row, or the default part with known false). False: nothing answered.
bool DetectFlashPart(HwAccess& hw, FlashDevice& device);

} // namespace nimbrel
