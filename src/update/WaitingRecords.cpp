#include "update/WaitingRecords.h"

#include "platform/RecoveryStore.h"
#include "update/RecoveryRecord.h"
#include "update/TableRecovery.h"

#include <algorithm>
#include <cstdio>

namespace nimbrel {

std::vector<std::string> WaitingRecordLines(RecoveryStore& store, const ControllerTable& table) {
    std::vector<std::string> lines;
    const std::vector<PciLocation> present = ControllerLocations(table);
    for (const std::string& name : store.List()) {
        unsigned bus = 0, device = 0, function = 0;
        char end = 0;
        // Only a record at a location's own name waits; set-aside ones are kept for reading.
        if (std::sscanf(name.c_str(), "%2x-%2x-%1x.jso%c", &bus, &device, &function, &end) != 4 ||
            device > 31 || function > 7) {
            continue;
        }
        const PciLocation at{static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(device),
                             static_cast<std::uint8_t>(function)};
        if (RecoveryRecordName(at) == name &&
            std::find(present.begin(), present.end(), at) == present.end()) {
            lines.push_back("recovery record for " + at.ToString() +
                            " waits: no such controller now (" + store.Where() + "/" + name + ")");
        }
    }
    return lines;
}

} // namespace nimbrel
