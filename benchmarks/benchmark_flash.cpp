// Throughput of the flash path on the simulated bench: a whole-part read through the SPI
// engine, and a full image write (erase, blank check, program, verify) on a part with
// 256-byte pages and on one with 1-byte pages; the 256-byte one also with a progress listener,
// to compare against the run without one.

#include "flash/FlashOps.h"
#include "flash/OpenedFlash.h"
#include "sim/Bench.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace nimbrel;

// Measures flash operations on a bench with a single controller. Open builds the bench, opens the
// controller and detects the part before timing starts; the benchmark then resets the counters,
// notes the virtual time and repeats one operation over the whole part. Report turns the bench's
// totals into figures per byte and per iteration, so it needs that reset and start time from just
// before the loop. A failed set-up marks the run as skipped and the benchmark returns without
// measuring.
constexpr std::uint32_t kPartBytes = 512 * 1024;

// Members are destroyed in reverse order, flash first and bench last, so their order here must
// stay as it is.
struct OpenPart {
    std::unique_ptr<sim::Bench> bench;
    std::unique_ptr<HwAccess> hw;
    ControllerRecord rec;
    std::unique_ptr<OpenedFlash> flash; // given back before the bench goes
};

bool Open(const std::string& part, OpenPart& out, benchmark::State& state) {
    const std::string json =
        R"({"devices":[{"location":"01:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)"
        R"("flash":{"part":")" +
        part + R"("}}]})";
    std::string error;
    out.bench = sim::Bench::FromJson(json, std::filesystem::temp_directory_path(), error);
    if (!out.bench) {
        state.SkipWithError(error.c_str());
        return false;
    }
    out.hw = std::make_unique<HwAccess>(HwAccess{*out.bench, *out.bench});
    // No scan runs here, so the record is filled by hand: bus 1 and both IDs must match the
    // location and IDs in the JSON above.
    out.rec.bus = 1;
    out.rec.foundVendorId = 0xE1A5;
    out.rec.foundDeviceId = 0xC512;
    out.flash = std::make_unique<OpenedFlash>(*out.hw, out.rec);
    if (out.flash->Access() == FlashAccess::NotOpened ||
        out.flash->Access() == FlashAccess::NotGranted) {
        state.SkipWithError("controller did not open");
        return false;
    }
    if (!out.flash->Ready() || !out.flash->Device().known) {
        state.SkipWithError("part not detected");
        return false;
    }
    return true;
}

// The divisor is bytes times iterations: 4 passes over 524288 bytes give 2097152, so 8388608 bus
// calls would show as 4 per byte. Virtual time is divided by iterations only.
void Report(benchmark::State& state, sim::Bench& bench, std::uint64_t startUs,
            std::uint64_t bytes) {
    const auto c = bench.Counters();
    const double n = static_cast<double>(bytes) * static_cast<double>(state.iterations());
    state.counters["bus/byte"] =
        static_cast<double>(c.configReads + c.configWrites + c.registerReads + c.registerWrites) /
        n;
    state.counters["cfg/byte"] = static_cast<double>(c.configReads + c.configWrites) / n;
    state.counters["reg/byte"] = static_cast<double>(c.registerReads + c.registerWrites) / n;
    state.counters["virtual_s"] = static_cast<double>(bench.NowUs() - startUs) / 1e6 /
                                  static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(n));
}

void BM_ReadWholeFlash(benchmark::State& state) {
    OpenPart p;
    if (!Open("W25X40CL", p, state)) {
        return;
    }
    std::vector<std::uint8_t> buffer(kPartBytes);
    p.bench->ResetCounters();
    const std::uint64_t start = p.bench->NowUs();
    for (auto _ : state) {
        ReadFlash(*p.hw, p.flash->Device(), 0, buffer.data(), kPartBytes);
        benchmark::DoNotOptimize(buffer.data());
    }
    Report(state, *p.bench, start, kPartBytes);
}
BENCHMARK(BM_ReadWholeFlash)->Unit(benchmark::kMillisecond)->UseRealTime();

void WriteImage(benchmark::State& state, const std::string& part,
                const FlashProgressSink& progress = {}) {
    OpenPart p;
    if (!Open(part, p, state)) {
        return;
    }
    std::vector<std::uint8_t> image(kPartBytes);
    for (std::uint32_t i = 0; i < kPartBytes; ++i) {
        // The product repeats every 256 bytes, and the shift adds one for each 2 KB block, so
        // blocks differ: byte 0 is 0, byte 2048 is 1.
        image[i] = static_cast<std::uint8_t>(i * 31 + (i >> 11));
    }
    p.bench->ResetCounters();
    const std::uint64_t start = p.bench->NowUs();
    bool ok = true;
    for (auto _ : state) {
        // The write stands before "&& ok" so that it still runs after an earlier failure, while ok
        // stays false once any pass has failed.
        ok =
            WriteFlashImage(*p.hw, p.flash->Device(), image.data(), kPartBytes, {}, progress) && ok;
    }
    if (!ok) {
        state.SkipWithError("image write failed");
    }
    Report(state, *p.bench, start, kPartBytes);
}

void BM_WriteImage256BytePages(benchmark::State& state) {
    WriteImage(state, "W25X40CL");
}
BENCHMARK(BM_WriteImage256BytePages)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteImage256BytePagesListening(benchmark::State& state) {
    std::uint64_t reports = 0;
    WriteImage(state, "W25X40CL", [&reports](const FlashProgress&) { ++reports; });
    // kAvgIterations divides the sum by the iterations: 300 reports in 3 passes show as 100.
    state.counters["reports"] =
        benchmark::Counter(static_cast<double>(reports), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_WriteImage256BytePagesListening)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteImage1BytePages(benchmark::State& state) {
    WriteImage(state, "25VF040B");
}
BENCHMARK(BM_WriteImage1BytePages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
