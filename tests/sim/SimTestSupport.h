#pragma once
// Helpers for the bench's own tests: a scratch folder, bench text for one controller, and a
// hand-driven SPI engine (register writes as a host driver makes them).

#include "sim/Bench.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace nimbrel::sim::test {

inline constexpr std::uint32_t kData = 0xB00;
inline constexpr std::uint32_t kCtrl = 0xB04;
inline constexpr std::uint32_t kGrant = 0xB06;
inline constexpr std::uint32_t kCfg = 0xB11;

using nimbrel::test::ReadBytes;
using nimbrel::test::ReadText;
using nimbrel::test::TempDir;
using nimbrel::test::WriteBytes;

// A bench with one Orvik controller at 03:00.0; deviceExtra are more fields of that device
// (starting with a comma), top are more top-level fields (ending with a comma).
inline std::string OneController(const std::string& deviceExtra, const std::string& top = "") {
    return "{" + top +
           R"("devices": [ { "location": "03:00.0", "vendorId": "0xE1A5", "deviceId": "0xC512")" +
           deviceExtra + " } ] }";
}

inline std::string WithFlash(const std::string& flash, const std::string& deviceExtra = "") {
    return OneController(", \"flash\": " + flash + deviceExtra);
}

inline std::unique_ptr<Bench> MakeBench(const std::string& json,
                                        const std::filesystem::path& baseDir = ".") {
    std::string error;
    auto bench = Bench::FromJson(json, baseDir, error);
    EXPECT_NE(bench, nullptr) << error;
    return bench;
}

inline std::uint32_t Bar0Of(const Bench& bench, std::size_t device) {
    std::uint32_t bar = 0;
    for (int i = 3; i >= 0; --i) {
        bar = (bar << 8) | bench.ConfigByte(device, static_cast<std::uint8_t>(0x10 + i));
    }
    return bar;
}

// The window of a device, mapped the way the host maps it; 0 when mapping fails.
inline MappedAddress MapDevice(Bench& bench, std::size_t device) {
    return bench.MapVeskIO((Bar0Of(bench, device) & 0xFFFFFFF1) + 0x1000, 4096);
}

// One controller's SPI engine driven by hand. Assumes transfers finish at once (the default).
class Wire {
  public:
    Wire(Bench& bench, std::size_t device = 0) : bench_(bench), window_(MapDevice(bench, device)) {
        EXPECT_NE(window_, 0u);
    }
    // Through another view of the bench (a side-by-side worker), on a window mapped through it.
    Wire(VeskIo& io, MappedAddress window) : bench_(io), window_(window) {}
    ~Wire() {
        if (window_ != 0) {
            bench_.UnmapVeskIO(window_, 4096);
        }
    }
    MappedAddress Window() const { return window_; }

    std::uint8_t Read8(std::uint32_t offset) {
        std::uint8_t v = 0;
        bench_.ReadMEM(window_ + offset, 1, &v);
        return v;
    }
    void Write8(std::uint32_t offset, std::uint8_t v) { bench_.WriteMEM(window_ + offset, 1, &v); }
    std::uint32_t Read32(std::uint32_t offset) {
        std::uint8_t b[4] = {};
        bench_.ReadMEM(window_ + offset, 4, b);
        return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
    }
    void Write32(std::uint32_t offset, std::uint32_t v) {
        const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 24)};
        bench_.WriteMEM(window_ + offset, 4, b);
    }

    void Select() { Write8(kCtrl, 0x00); }
    void Deselect() { Write8(kCtrl, 0x10); }
    void Transmit(const std::vector<std::uint8_t>& bytes) {
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            const std::size_t n = std::min<std::size_t>(4, bytes.size() - i);
            std::uint32_t word = 0;
            for (std::size_t k = 0; k < n; ++k) {
                word |= std::uint32_t{bytes[i + k]} << (8 * k);
            }
            Write32(kData, word);
            Write8(kCtrl, static_cast<std::uint8_t>(0x28 + n));
        }
    }
    std::vector<std::uint8_t> Receive(std::size_t count) {
        std::vector<std::uint8_t> out;
        while (out.size() < count) {
            const std::size_t n = std::min<std::size_t>(4, count - out.size());
            Write8(kCtrl, static_cast<std::uint8_t>(0x20 + n));
            const std::uint32_t word = Read32(kData);
            for (std::size_t k = 0; k < n; ++k) {
                out.push_back(static_cast<std::uint8_t>(word >> (8 * k)));
            }
        }
        return out;
    }
    // One chip-select frame: send, then read back count bytes.
    std::vector<std::uint8_t> Frame(const std::vector<std::uint8_t>& out, std::size_t count = 0) {
        Select();
        Transmit(out);
        auto in = Receive(count);
        Deselect();
        return in;
    }

    // Flash commands as frames.
    std::uint8_t Status() { return Frame({0x05}, 1)[0]; }
    void Op(std::uint8_t opcode) { Frame({opcode}); }
    void Addressed(std::uint8_t opcode, std::uint32_t address) {
        Frame({opcode, static_cast<std::uint8_t>(address >> 16),
               static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)});
    }
    std::vector<std::uint8_t> ReadFlash(std::uint32_t address, std::size_t count) {
        return Frame({0x03, static_cast<std::uint8_t>(address >> 16),
                      static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)},
                     count);
    }
    void Program(std::uint32_t address, const std::vector<std::uint8_t>& data) {
        std::vector<std::uint8_t> frame = {0x02, static_cast<std::uint8_t>(address >> 16),
                                           static_cast<std::uint8_t>(address >> 8),
                                           static_cast<std::uint8_t>(address)};
        frame.insert(frame.end(), data.begin(), data.end());
        Frame(frame);
    }

  private:
    VeskIo& bench_;
    MappedAddress window_;
};

} // namespace nimbrel::sim::test
