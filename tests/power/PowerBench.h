/*
 * Turns a list of PmDevice values into a running simulation for a test. PowerBench writes the list
 * out as JSON, has sim::Bench parse it with a temporary folder as its directory, and places a
 * BenchPlatform on top. A RecordingPrompter is created separately by the test; it answers each
 * message with Ok and keeps the text for later checks. The journal is read back from disk, so a
 * test sees what was really written.
 */
#pragma once
// A bench for the power-management tests: PCI devices, the bench's platform, a journal file
// in a temporary folder and a prompter that records every box.

#include "platform/Prompter.h"
#include "sim/Bench.h"
#include "sim/BenchPlatform.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrel::test {

struct PmDevice {
    std::string location{};
    std::string vendorId = "0x8086";
    std::string deviceId = "0x1234";
    std::string subsystemVendorId = "0x0000";
    std::string subsystemId = "0x0000";
    std::string instanceId{}; // empty: the bench's default
    bool registryWriteFails = false;
};

struct Box {
    std::string text;
    std::string caption;
    PromptButtons buttons;
    PromptIcon icon;
};

class RecordingPrompter final : public Prompter {
  public:
    PromptAnswer ShowMessage(std::string_view text, std::string_view caption, PromptButtons buttons,
                             PromptIcon icon) override {
        // The arguments are views that may end with the call, so their text is copied into the
        // box.
        boxes.push_back({std::string(text), std::string(caption), buttons, icon});
        return PromptAnswer::Ok;
    }
    std::optional<std::string> ChooseFile(std::string_view, std::string_view) override {
        return std::nullopt;
    }
    std::vector<Box> boxes;
};

// JSON string literal for an instance ID (backslashes escaped).
inline std::string JsonText(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // A single backslash in an ID such as A\B becomes two in the literal, which the JSON
        // parser turns back into one.
        if (c == '\\' || c == '"') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out + "\"";
}

class PowerBench {
  public:
    explicit PowerBench(const std::vector<PmDevice>& devices, std::string extraTopLevel = "") {
        // extraTopLevel is inserted after a comma and before the devices key, so text that is not
        // empty must end with its own comma.
        std::string json = "{ \"journal\": \"events.log\", " + extraTopLevel + " \"devices\": [";
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const PmDevice& d = devices[i];
            // Only instanceId passes through JsonText. The other strings are inserted as they are
            // and must hold no quotes or backslashes.
            json += (i ? ", " : "") + std::string("{ \"location\": \"") + d.location +
                    "\", \"vendorId\": \"" + d.vendorId + "\", \"deviceId\": \"" + d.deviceId +
                    "\", \"subsystemVendorId\": \"" + d.subsystemVendorId +
                    "\", \"subsystemId\": \"" + d.subsystemId + "\", \"revision\": \"0x01\"" +
                    (d.instanceId.empty() ? "" : ", \"instanceId\": " + JsonText(d.instanceId)) +
                    (d.registryWriteFails ? ", \"registryWriteFails\": true" : "") + " }";
        }
        json += "] }";
        std::string error;
        bench_ = sim::Bench::FromJson(json, dir_.Path(), error);
        if (!bench_) {
            // ADD_FAILURE marks the test as failed but does not stop it. Both pointers are then
            // null, so Bench() and Platform() must not be used.
            ADD_FAILURE() << error << "\n" << json;
            return;
        }
        platform_ = std::make_unique<sim::BenchPlatform>(*bench_);
    }
    ~PowerBench() {
        // The platform was built on a reference to the bench, so it has to go first.
        platform_.reset();
        bench_.reset();
    }
    PowerBench(const PowerBench&) = delete;
    PowerBench& operator=(const PowerBench&) = delete;

    sim::Bench& Bench() { return *bench_; }
    sim::BenchPlatform& Platform() { return *platform_; }
    const std::filesystem::path& Dir() const { return dir_.Path(); }

    // The journal file's lines.
    std::vector<std::string> JournalFile() const {
        // A journal that does not exist yet gives an empty list, not an error.
        std::ifstream in(dir_.Path() / "events.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

  private:
    TempDir dir_; // first, so it is removed after the bench is gone
    std::unique_ptr<sim::Bench> bench_;
    std::unique_ptr<sim::BenchPlatform> platform_;
};

} // namespace nimbrel::test
