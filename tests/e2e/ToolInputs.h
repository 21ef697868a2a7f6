#pragma once
// Firmware images made by the build's mkimage, and the published schema's verdict on a report.

#include "RunTool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace nimbrel::test {

// Makes an image at file (its folder too) with mkimage's options; returns its bytes. A failure
// fails the test.
inline std::string MakeImage(const std::filesystem::path& file,
                             const std::string& options = "--size 64K") {
    std::filesystem::create_directories(file.parent_path());
    const std::string command = std::string(NIMBREL_BINARY_DIR "/mkimage --out '") + file.string() +
                                "' " + options + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ToolDir::ReadFile(file);
}

// A 64 KB image with the version's six bytes ("12 34 56 00 01 02") and the seed's contents.
inline std::string MakeImage(const std::filesystem::path& file, const std::string& version,
                             int seed) {
    return MakeImage(file,
                     "--size 64K --image-version '" + version + "' --seed " + std::to_string(seed));
}

// Empty when the report is valid under docs/report.schema.json (itself checked as a schema),
// otherwise the validator's complaint.
inline std::string SchemaProblem(const std::filesystem::path& report) {
    const std::filesystem::path out = report.parent_path() / "schema-check.txt";
    const std::string command =
        std::string(
            "/usr/bin/python3 -c 'import json, sys, jsonschema; "
            "schema = json.load(open(sys.argv[1])); "
            "jsonschema.Draft202012Validator.check_schema(schema); "
            "jsonschema.Draft202012Validator(schema).validate(json.load(open(sys.argv[2])))' '") +
        NIMBREL_SOURCE_DIR "/docs/report.schema.json' '" + report.string() + "' >'" + out.string() +
        "' 2>&1";
    return std::system(command.c_str()) == 0 ? std::string() : ToolDir::ReadFile(out);
}

} // namespace nimbrel::test
