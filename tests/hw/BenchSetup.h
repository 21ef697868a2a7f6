#pragma once
// Bench construction shared by the hardware and flash suites.

#include "hw/ControllerTable.h"
#include "hw/HwAccess.h"
#include "sim/Bench.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::test {

inline std::unique_ptr<sim::Bench> LoadBench(std::string_view json) {
    std::string error;
    auto bench = sim::Bench::FromJson(json, std::filesystem::temp_directory_path(), error);
    EXPECT_NE(bench, nullptr) << error << "\n" << json;
    return bench;
}

// One Orvik controller at 01:00.0; extra device fields and the flash object are spliced in.
inline std::string ControllerJson(std::string_view location, std::string_view extra = {},
                                  std::string_view flash = {}) {
    std::string s =
        R"({"location":")" + std::string(location) + R"(","vendorId":"0xE1A5","deviceId":"0xC512")";
    if (!extra.empty()) {
        s += ",";
        s += extra;
    }
    if (!flash.empty()) {
        s += R"(,"flash":)";
        s += flash;
    }
    return s + "}";
}

inline std::string BenchJson(std::string_view devices, std::string_view topLevel = {}) {
    std::string s = "{";
    if (!topLevel.empty()) {
        s += topLevel;
        s += ",";
    }
    return s + R"("devices":[)" + std::string(devices) + "]}";
}

// Transfers on a controller's SPI wire: each transmit or receive in its log is one.
inline std::uint64_t CountTransfers(const std::vector<sim::WireEvent>& log) {
    std::uint64_t n = 0;
    for (const auto& e : log) {
        n += e.kind == sim::WireEvent::Kind::Transmit || e.kind == sim::WireEvent::Kind::Receive;
    }
    return n;
}

// A record as the scan leaves it for an E1A5:C512 controller at that location.
inline ControllerRecord RecordAt(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
    ControllerRecord rec;
    rec.bus = bus;
    rec.device = device;
    rec.function = function;
    rec.foundVendorId = 0xE1A5;
    rec.foundDeviceId = 0xC512;
    return rec;
}

} // namespace nimbrel::test
