#include "app/WaitingRecords.h"

#include "flash/RecoveryRecord.h"
#include "platform/RecoveryStore.h"

#include <algorithm>
#include <cstdio>

namespace nimbrel {

std::vector<std::string> WaitingRecordLines(RecoveryStore& store, const ControllerTable& table) {
    std::vector<std::string> lines;
    const std::size_t found = std::min<std::size_t>(table.count, kMaxControllers);
    for (const std::string& name : store.List()) {
        unsigned bus = 0, device = 0, function = 0;
        char end = 0;
        // Only a record at a location's own name waits; set-aside ones are kept for reading.
        if (std::sscanf(name.c_str(), "%2x-%2x-%1x.jso%c", &bus, &device, &function, &end) != 4 ||
            device > 31 || function > 7 ||
            RecoveryRecordName(static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(device),
                               static_cast<std::uint8_t>(function)) != name) {
            continue;
        }
        const bool present = std::any_of(
            table.slots.begin(), table.slots.begin() + found, [&](const ControllerRecord& c) {
                return c.bus != 0 && c.bus == bus && c.device == device && c.function == function;
            });
        if (!present) {
            lines.push_back("recovery record for " +
                            RecordLocationText(static_cast<std::uint8_t>(bus),
                                               static_cast<std::uint8_t>(device),
                                               static_cast<std::uint8_t>(function)) +
                            " waits: no such controller now (" + store.Where() + "/" + name + ")");
        }
    }
    return lines;
}

} // namespace nimbrel
