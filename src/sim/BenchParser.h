#pragma once
// Bench file text to BenchSpec. Content files named by the bench are read here; nothing is
// written.

#include "sim/BenchSpec.h"
#include "sim/JsonFields.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbrel::sim {

// On failure error is "<source>: <field>: <what is wrong>".
bool ParseBench(std::string_view text, const std::filesystem::path& baseDir,
                const std::string& source, BenchSpec& out, std::string& error);

// The parts of it, for one device and one flash.
bool ParseDevice(const Json& value, const std::string& field, const std::filesystem::path& baseDir,
                 DeviceSpec& out, FieldErrors& errors);
bool ParseFlash(const Json& value, const std::string& field, const std::filesystem::path& baseDir,
                FlashSpec& out, FieldErrors& errors);

} // namespace nimbrel::sim
