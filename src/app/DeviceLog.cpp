#include "app/DeviceLog.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace nimbrel {

std::string FormatDeviceLogLine(std::size_t slot, const ControllerRecord& c) {
    const auto& v = c.configVersion;
    char version[16];
    std::snprintf(version, sizeof version, "%02X%02X%02X%02X%02X%02X", v[0], v[1], v[2], v[3], v[4],
                  v[5]);
    char line[64];
    std::snprintf(line, sizeof line, "%zu:%12s[%02x:%02x.%02x]\r\n", slot, version, c.bus, c.device,
                  c.function);
    return line;
}

bool WriteDeviceLog(std::string_view directory, const ControllerTable& table) {
    std::filesystem::path path{std::string(directory)};
    path /= std::string(kDeviceLogFileName);
    std::error_code error;
    // Replaced, never written through an old link; a directory of that name is left alone.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) {
        std::filesystem::remove(path, error);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        return false;
    }
    const std::size_t count = std::min<std::size_t>(table.count, table.slots.size());
    for (std::size_t slot = 0; slot < count; ++slot) {
        const std::string line = FormatDeviceLogLine(slot, table.slots[slot]);
        out.write(line.data(), static_cast<std::streamsize>(line.size()));
        // Lines already written survive if the program stops part-way.
        out.flush();
    }
    out.close();
    return static_cast<bool>(out);
}

} // namespace nimbrel
