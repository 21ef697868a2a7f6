#pragma once
// One controller whose flash (persisted beside the bench) holds an old image with its own
// tables, "/A" with a new image that keeps both, and power cuts at a chosen SPI transfer.

#include "RunTool.h"
#include "ToolInputs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::test {

constexpr std::uint32_t kPartBytes = 128 * 1024; // W25X10CL
constexpr std::uint32_t kConfig = 0x300, kConfigLength = 0x100;
constexpr std::uint32_t kRecord = 0x1000, kRecordLength = 0x1000;
constexpr int kPowerCutStatus = 137;
// More SPI transfers than a whole run of one controller takes.
constexpr std::uint64_t kBeyondAnyRun = 400'000;

inline bool AllErased(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\xFF'; });
}

// One controller whose flash (persisted beside the bench) holds an old image with its own
// tables; "/A" with a new image keeps both tables.
class CutRig {
  public:
    CutRig() {
        old_ = MakeImage(dir_.Root() / "old.bin", "12 34 56 00 01 01", 5);
        image_ = MakeImage(dir_.Work() / "fw.bin", "12 34 56 00 01 02", 9);
        EXPECT_NE(old_.substr(kConfig, kConfigLength), image_.substr(kConfig, kConfigLength));
        EXPECT_NE(old_.substr(kRecord, kRecordLength), image_.substr(kRecord, kRecordLength));
        expected_ = image_;
        expected_.resize(kPartBytes, '\xFF');
        expected_.replace(kConfig, kConfigLength, old_.substr(kConfig, kConfigLength));
        expected_.replace(kRecord, kRecordLength, old_.substr(kRecord, kRecordLength));
        Reset();
    }

    // The machine as it was before any run: the old flash, no records, no journal.
    void Reset() const {
        dir_.WriteOutside("slot0.bin", old_);
        std::filesystem::remove_all(dir_.Root() / "recovery");
        std::filesystem::remove(dir_.Root() / "events.log");
        dir_.Write("orvikupd.ini",
                   "[fw_update_function]\r\nload_fw=fw.bin\r\nupdate_orvik_spi_flash_rom=1\r\n"
                   "don't_update_customer_configuration_table=1\r\n"
                   "don't_update_firmware_record_table=1\r\nDEV 0=1\r\n\r\n");
    }

    ToolResult Run(std::optional<std::uint64_t> cutAfter, std::string_view transfer = {},
                   const std::vector<std::string>& switches = {"/A"}) const {
        std::string bench = R"({"journal":"events.log",)";
        if (cutAfter) {
            bench += R"("powerCut":{"afterTransfers":)" + std::to_string(*cutAfter) + "},";
        }
        bench += R"("devices":[{"location":")" + location_ +
                 R"(","vendorId":"0xE1A5","deviceId":"0xC512",)"
                 R"("subsystemVendorId":"0xD3C0","subsystemId":"0xB7E4",)"
                 R"("configVersion":"fromFlash",)";
        if (!transfer.empty()) {
            bench += R"("transfer":)" + std::string(transfer) + ",";
        }
        bench += R"("flash":{"part":"W25X10CL","content":{"file":"slot0.bin","persist":true}}}]})";
        const std::string file = dir_.WriteOutside("bench.json", bench).string();
        std::vector<std::string> args{
            "--headless", "--jobs",       "1",        "--bench",
            file,         "--answer=yes", "--report", (dir_.Root() / "report.json").string()};
        args.insert(args.end(), switches.begin(), switches.end());
        return RunTool(dir_, args);
    }

    std::string Flash() const {
        std::string flash = ToolDir::ReadFile(dir_.Root() / "slot0.bin");
        flash.resize(kPartBytes, '\xFF');
        return flash;
    }
    void SetFlash(const std::string& bytes) const { dir_.WriteOutside("slot0.bin", bytes); }
    void Settings(const std::string& text) const { dir_.Write("orvikupd.ini", text); }
    std::filesystem::path Root() const { return dir_.Root(); }
    std::string Journal() const { return ToolDir::ReadFile(dir_.Root() / "events.log"); }
    bool HasRecord() const { return std::filesystem::exists(RecordPath()); }
    std::filesystem::path RecordPath() const { return dir_.Root() / "recovery" / "03-00-0.json"; }
    // Where the bench puts the controller from the next run on ("05:00.0": a board moved).
    void MoveTo(std::string location) { location_ = std::move(location); }
    nlohmann::json Report() const {
        return nlohmann::json::parse(ToolDir::ReadFile(dir_.Root() / "report.json"));
    }

    // The smallest K in [low, high] after whose cut the flash satisfies holds, for a condition
    // that once true stays true for the rest of the run (a run that ended before its K-th
    // transfer counts as past every point), so the answer is found by halving.
    std::uint64_t FirstCut(std::uint64_t low, std::uint64_t high,
                           const std::function<bool(const std::string&)>& holds) const {
        while (low < high) {
            const std::uint64_t mid = low + (high - low) / 2;
            Reset();
            const ToolResult r = Run(mid);
            if (r.exitStatus != kPowerCutStatus || holds(Flash())) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        Reset();
        return low;
    }

    // The same, searched forward from a point known to be before it: steps that double, then
    // halving inside the last step. Cheaper when the point lies close after `from`.
    std::uint64_t FirstCutAfter(std::uint64_t from,
                                const std::function<bool(const std::string&)>& holds) const {
        std::uint64_t step = 256;
        std::uint64_t low = from;
        for (;;) {
            const std::uint64_t probe = std::min(from + step, kBeyondAnyRun);
            Reset();
            const ToolResult r = Run(probe);
            if (r.exitStatus != kPowerCutStatus || holds(Flash()) || probe == kBeyondAnyRun) {
                return FirstCut(low, probe, holds);
            }
            low = probe + 1;
            step *= 2;
        }
    }

    const std::string& Old() const { return old_; }
    const std::string& Image() const { return image_; }
    const std::string& Expected() const { return expected_; }

  private:
    ToolDir dir_;
    std::string old_, image_, expected_;
    std::string location_ = "03:00.0";
};

} // namespace nimbrel::test
