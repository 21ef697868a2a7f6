/*
 * Formats one text line per controller and writes the lines to the device log through a durable
 * replacement file. WriteDeviceLog stops at the first failure and returns without Commit, which is
 * the only step that puts the new file in place.
 */
#include "app/DeviceLog.h"

#include "platform/DurableFiles.h"
#include "platform/PathSeparator.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace nimbrel {

std::string FormatDeviceLogLine(std::size_t slot, const ControllerRecord& c) {
    const auto& v = c.configVersion;
    char version[16];
    // Six bytes give twelve hex digits, which with the terminator fit the 16 characters and fill
    // the %12s below exactly. Slot 3 at 1a:00.01 gives "3:010203040506[1a:00.01]".
    std::snprintf(version, sizeof version, "%02X%02X%02X%02X%02X%02X", v[0], v[1], v[2], v[3], v[4],
                  v[5]);
    char line[64];
    std::snprintf(line, sizeof line, "%zu:%12s[%02x:%02x.%02x]\r\n", slot, version, c.bus, c.device,
                  c.function);
    return line;
}

bool WriteDeviceLog(std::string_view directory, const ControllerTable& table,
                    std::string& problem) {
    std::string path(directory);
    // An empty directory gets no separator, as that would turn the relative name into one at the
    // root.
    if (!path.empty() && !EndsWithPathSeparator(path)) {
        path += kPathSeparator;
    }
    path += kDeviceLogFileName;
    // A new file, never an old one or a link's target; a directory of that name is left alone.
    const std::unique_ptr<DurableReplacement> log = BeginDurableReplacement(path);
    if (!log) {
        problem = "cannot create a new file beside " + path;
        return false;
    }
    // With a count of 0 no line is appended, yet the commit still replaces the old log with an
    // empty one.
    const std::size_t count = std::min<std::size_t>(table.count, table.slots.size());
    for (std::size_t slot = 0; slot < count; ++slot) {
        // Each line is on disk before the next is written.
        if (!log->Append(FormatDeviceLogLine(slot, table.slots[slot]))) {
            problem = "cannot write " + path;
            return false;
        }
    }
    if (!log->Commit()) {
        problem = "cannot replace " + path;
        return false;
    }
    return true;
}

bool WriteDeviceLog(std::string_view directory, const ControllerTable& table) {
    std::string problem;
    return WriteDeviceLog(directory, table, problem);
}

} // namespace nimbrel
