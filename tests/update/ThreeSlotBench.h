#pragma once
// The bench the session's plan and execute tests share: slot 0 on bus 0 (an empty slot for a
// run), slots 1 and 2 behind it, each an MX25L512E holding the old image it is given.

#include "hw/BenchSetup.h"
#include "image/ImageBuilder.h"
#include "sim/Bench.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace nimbrel::test {

// A 32 KB image of version 123456_00_01_<last>.
inline std::vector<std::uint8_t> VersionImage(std::uint8_t last) {
    ImageRecipe recipe;
    recipe.size = 0x8000;
    recipe.version = {0x12, 0x34, 0x56, 0x00, 0x01, last};
    return BuildFirmwareImage(recipe);
}

// The three controllers, each flash erased and then holding olds[i] at its start.
inline std::unique_ptr<sim::Bench> ThreeSlotBench(const std::filesystem::path& dir,
                                                  const std::array<std::uint8_t, 3>& olds) {
    const char* flash = R"({"part":"MX25L512E"})";
    const std::string devices = ControllerJson("00:05.0", {}, flash) + "," +
                                ControllerJson("01:00.0", {}, flash) + "," +
                                ControllerJson("02:00.0", {}, flash);
    std::string error;
    auto bench = sim::Bench::FromJson(BenchJson(devices), dir, error);
    EXPECT_NE(bench, nullptr) << error;
    for (std::size_t i = 0; bench && i < 3; ++i) {
        std::vector<std::uint8_t>& memory = bench->FlashMemory(i);
        std::fill(memory.begin(), memory.end(), 0xFF);
        const std::vector<std::uint8_t> old = VersionImage(olds[i]);
        std::copy(old.begin(), old.end(), memory.begin());
    }
    return bench;
}

} // namespace nimbrel::test
