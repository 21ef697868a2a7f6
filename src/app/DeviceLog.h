#pragma once
// The "/O" device information log: one line per controller found.

#include "hw/ControllerTable.h"

#include <string>
#include <string_view>

namespace nimbrel {

inline constexpr std::string_view kDeviceLogFileName = "VeskVersion.txt";

// "%d:%012s[%02x:%02x.%02x]\r\n" of the slot, its reported version and its location.
std::string FormatDeviceLogLine(std::size_t slot, const ControllerRecord& controller);

// Replaces directory/VeskVersion.txt with one line per slot 0..count-1: the lines go to a new
// file beside it, each on disk before the next, and the new file takes the old one's place
// only once complete. False, with problem set, when it could not be written whole; the old
// log then stays as it was.
bool WriteDeviceLog(std::string_view directory, const ControllerTable& table, std::string& problem);
bool WriteDeviceLog(std::string_view directory, const ControllerTable& table);

} // namespace nimbrel
