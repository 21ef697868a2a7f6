/*
 * Recognises a controller by its exact vendor and device ID pair; any pair not listed gives false.
 */
#include "sim/BenchSpec.h"

namespace nimbrel::sim {

bool IsOrvikController(std::uint16_t vendorId, std::uint16_t deviceId) {
    if (vendorId != 0xE1A5) {
        return false;
    }
    switch (deviceId) {
    case 0xC511:
    case 0xC512:
    case 0xC520:
    case 0xC521:
    case 0xC522:
        return true;
    default:
        return false;
    }
}

} // namespace nimbrel::sim
