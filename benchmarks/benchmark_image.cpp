// Throughput of the image check and of one controller's readout on the bench.

#include "hw/ControllerTable.h"
#include "hw/HwAccess.h"
#include "image/Checksums.h"
#include "image/ImageBuilder.h"
#include "image/ValidateImage.h"
#include "sim/Bench.h"
#include "update/ControllerInfo.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace nimbrel;

// One generated firmware image feeds all the benchmarks here. Two run over it in memory, through
// ValidateFirmwareImage and Crc32; the third stores it in a file that becomes the flash content of
// a simulated controller, then has ReadControllerInfo read it back. Building the image, the file
// and the bench stays outside the timed loops.
constexpr std::uint32_t k512K = 0x80000;

std::vector<std::uint8_t> Image512K() {
    ImageRecipe recipe;
    recipe.size = k512K;
    // These six bytes are the version that the readout benchmark expects as the text
    // 123456_00_01_02; change both together.
    recipe.version = {0x12, 0x34, 0x56, 0x00, 0x01, 0x02};
    return BuildFirmwareImage(recipe);
}

void BM_ValidateImage512K(benchmark::State& state) {
    const auto image = Image512K();
    for (auto _ : state) {
        bool valid = ValidateFirmwareImage(image.data(), static_cast<std::uint32_t>(image.size()));
        benchmark::DoNotOptimize(valid);
        if (!valid) {
            state.SkipWithError("image rejected");
            // SkipWithError does not leave a range-based loop by itself, so the break is needed.
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * k512K);
}
BENCHMARK(BM_ValidateImage512K)->Unit(benchmark::kMicrosecond);

void BM_Crc32_512K(benchmark::State& state) {
    const auto image = Image512K();
    for (auto _ : state) {
        // The checksum is not used otherwise, and without DoNotOptimize the call could be dropped.
        benchmark::DoNotOptimize(Crc32(image.data(), image.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * k512K);
}
BENCHMARK(BM_Crc32_512K)->Unit(benchmark::kMicrosecond);

// One readout of a 512 KB part: real time per readout, and the bench's virtual time.
void BM_ReadControllerInfo512K(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / "nimbrel-bench-image";
    std::filesystem::create_directories(dir);
    {
        // The inner scope closes the stream, and so flushes the file, before the bench is made
        // from it.
        const auto image = Image512K();
        std::ofstream out(dir / "flash.bin", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()),
                  static_cast<std::streamsize>(image.size()));
    }
    const std::string json = R"({"devices":[{"location":"01:00.0","vendorId":"0xE1A5",)"
                             R"("deviceId":"0xC512","flash":{"part":"W25X40CL",)"
                             R"("content":{"file":"flash.bin"}}}]})";
    std::string error;
    auto bench = sim::Bench::FromJson(json, dir, error);
    if (!bench) {
        state.SkipWithError(error.c_str());
        return;
    }
    ControllerTable table;
    // Slot 0 is filled as a scan would leave it, with the bus and IDs of the JSON device, so that
    // only the readout is timed.
    table.slots[0].bus = 1;
    table.slots[0].foundVendorId = 0xE1A5;
    table.slots[0].foundDeviceId = 0xC512;
    table.count = 1;
    HwAccess hw{*bench, *bench};
    std::uint64_t virtualMs = 0;
    for (auto _ : state) {
        const std::uint64_t before = bench->NowMs();
        ReadControllerInfo(hw, table, 0);
        virtualMs += bench->NowMs() - before;
        // Comparing the version proves that the readout got through to the image in the flash; a
        // pass that read something else ends the run as an error.
        if (table.slots[0].flashVersionText != "123456_00_01_02") {
            state.SkipWithError(("unexpected version " + table.slots[0].flashVersionText).c_str());
            break;
        }
    }
    const auto counters = bench->Counters();
    const auto n = static_cast<double>(state.iterations());
    // Virtual time is summed over the passes and then averaged: 4500 ms in 3 passes gives 1500.
    state.counters["virtual_ms"] = static_cast<double>(virtualMs) / n;
    state.counters["config_reads"] = static_cast<double>(counters.configReads) / n;
    state.counters["register_accesses"] =
        static_cast<double>(counters.registerReads + counters.registerWrites) / n;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * k512K);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadControllerInfo512K)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
