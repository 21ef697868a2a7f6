#pragma once
// A bench with one controller at 01:00.0 and an open access cycle on it, plus readable
// renderings of what went over its SPI wire.

#include "flash/FlashDetect.h"
#include "flash/SpiEngine.h"
#include "hw/BenchSetup.h"
#include "hw/ControllerAccess.h"
#include "hw/ControllerScan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::test {

// Latencies that make multi-second waits cost few polls.
inline constexpr const char* kSlowBus =
    R"("latency":{"configReadUs":200,"configWriteUs":200,"mmioReadUs":200,"mmioWriteUs":200})";

class OpenFlash {
  public:
    explicit OpenFlash(std::string_view flash, std::string_view extra = {},
                       std::string_view topLevel = {})
        : bench_(LoadBench(BenchJson(ControllerJson("01:00.0", extra, flash), topLevel))) {
        if (bench_) {
            hw_.emplace(HwAccess{*bench_, *bench_});
        }
    }

    bool Loaded() const { return bench_ != nullptr; }
    sim::Bench& bench() { return *bench_; }
    HwAccess& hw() { return *hw_; }
    ControllerRecord& rec() { return rec_; }
    // Bound to rec() while the fixture's access is open.
    FlashDevice& device() { return device_; }

    // Window, grant; with detect also the part. Clears the logs and counters afterwards.
    bool Open(bool detect = true) {
        if (!OpenController(*bench_, rec_) || !RequestSpiGrant(*hw_, rec_)) {
            return false;
        }
        device_.controller = &rec_;
        if (detect && !DetectFlashPart(*hw_, device_)) {
            return false;
        }
        bench_->ClearFlashLogs(0);
        bench_->ResetCounters();
        return true;
    }

    void Finish() { FinishSpiAccess(*hw_, rec_); }

    void ExpectNothingHeld() const {
        EXPECT_EQ(bench_->OpenMappings(), 0u);
        EXPECT_EQ(bench_->OutstandingGrantRequests(), 0u);
        EXPECT_EQ(bench_->SelectedChips(), 0u);
    }

  private:
    std::unique_ptr<sim::Bench> bench_;
    std::optional<HwAccess> hw_;
    ControllerRecord rec_ = RecordAt(1, 0, 0);
    FlashDevice device_{};
};

// A bench with the given controllers, scanned into a table, counters reset.
struct Rig {
    explicit Rig(const std::string& devices, std::string_view topLevel = {})
        : bench(LoadBench(BenchJson(devices, topLevel))) {
        if (bench) {
            hw.emplace(HwAccess{*bench, *bench});
            ScanControllers(*bench, table);
            bench->ResetCounters();
        }
    }
    void ExpectNothingHeld() const {
        EXPECT_EQ(bench->OpenMappings(), 0u);
        EXPECT_EQ(bench->OutstandingGrantRequests(), 0u);
        EXPECT_EQ(bench->SelectedChips(), 0u);
    }
    std::unique_ptr<sim::Bench> bench;
    std::optional<HwAccess> hw;
    ControllerTable table;
};

// n image bytes that differ from their neighbours and from an erased flash.
inline std::vector<std::uint8_t> Image(std::uint32_t n, std::uint8_t seed = 0x11) {
    std::vector<std::uint8_t> v(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::uint8_t>(seed + i * 3 + (i >> 9));
    }
    return v;
}

inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    for (std::uint8_t b : bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, s.empty() ? "%02X" : " %02X", b);
        s += buf;
    }
    return s;
}

// One string per chip-select frame: transmits as "T:hex", receives as "R<count>", joined by '|'.
// Anything outside a frame shows up as "?" so stray transfers are not hidden.
inline std::vector<std::string> Frames(const std::vector<sim::WireEvent>& log) {
    std::vector<std::string> frames;
    std::string cur;
    bool open = false;
    for (const auto& e : log) {
        switch (e.kind) {
        case sim::WireEvent::Kind::Select:
            if (open) {
                frames.push_back(cur + "|?select");
            }
            cur.clear();
            open = true;
            break;
        case sim::WireEvent::Kind::Deselect:
            frames.push_back(open ? cur : "?deselect");
            open = false;
            break;
        case sim::WireEvent::Kind::Transmit:
        case sim::WireEvent::Kind::Receive: {
            // Appended, not "literal" + string: GCC 12 at -O3 warns of a false overlap there.
            const bool sent = e.kind == sim::WireEvent::Kind::Transmit;
            std::string part = sent ? "T:" : "R";
            part += sent ? Hex(e.bytes) : std::to_string(e.bytes.size());
            if (!open) {
                frames.push_back(std::string("?").append(part));
            } else {
                cur += (cur.empty() ? "" : "|") + part;
            }
            break;
        }
        }
    }
    if (open) {
        frames.push_back(cur + "|?open");
    }
    return frames;
}

// Frames without the status polls (opcode 05), which depend on timing.
inline std::vector<std::string> FramesWithoutStatusPolls(const std::vector<sim::WireEvent>& log) {
    std::vector<std::string> out;
    for (auto& f : Frames(log)) {
        if (f.rfind("T:05|", 0) != 0) {
            out.push_back(f);
        }
    }
    return out;
}

struct CommandSummary {
    std::vector<std::pair<std::uint8_t, std::uint32_t>> erases; // opcode, address
    std::vector<std::uint32_t> programLengths;
    std::vector<std::uint32_t> programAddresses;
    std::vector<std::uint32_t> readLengths;
    std::map<std::uint8_t, int> counts;
};

inline CommandSummary Summarize(const std::vector<sim::FlashCommand>& commands,
                                std::uint8_t programOp = 0x02, std::uint8_t readOp = 0x03) {
    CommandSummary s;
    for (const auto& c : commands) {
        ++s.counts[c.opcode];
        if (c.opcode == 0xC7 || c.opcode == 0x60 || c.opcode == 0x20 || c.opcode == 0xD7) {
            s.erases.emplace_back(c.opcode, c.address);
        } else if (c.opcode == programOp) {
            s.programLengths.push_back(c.dataLength);
            s.programAddresses.push_back(c.address);
        } else if (c.opcode == readOp) {
            s.readLengths.push_back(c.dataLength);
        }
    }
    return s;
}

} // namespace nimbrel::test
