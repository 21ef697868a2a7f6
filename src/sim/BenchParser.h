#pragma once
// Bench file text to BenchSpec. Content files named by the bench are read here; nothing is
// written.

#include "sim/BenchSpec.h"
#include "sim/JsonFields.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbrel::sim {

// Where the names in a bench file are resolved. Content files are read beside the bench file;
// persisted contents and the journal live in stateDir, which is the bench folder unless the
// file says "persistIn": "currentDirectory".
struct BenchPaths {
    std::filesystem::path benchDir;
    std::filesystem::path stateDir;
    bool stateApart = false; // stateDir is not benchDir
};

// On failure error is "<source>: <field>: <what is wrong>".
bool ParseBench(std::string_view text, const std::filesystem::path& baseDir,
                const std::string& source, BenchSpec& out, std::string& error);

// The parts of it, for one device and one flash.
bool ParseDevice(const Json& value, const std::string& field, const BenchPaths& paths,
                 DeviceSpec& out, FieldErrors& errors);
bool ParseFlash(const Json& value, const std::string& field, const BenchPaths& paths,
                FlashSpec& out, FieldErrors& errors);

} // namespace nimbrel::sim
