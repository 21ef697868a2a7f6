// The whole program on a 16-controller bench with 512 KB parts, in process through the main
// dialog on the headless surface: start-up (scan plus one full readout per controller), and
// an automatic update of all 16 controllers with a 512 KB image, worked on with --jobs 1, 2,
// 4 and 16. Besides the modelled time of each, the lower bound no schedule can beat: the later
// of all configuration accesses one after the other (they share one path) and start-up plus
// the longest controller's own time. cache:1 runs with --cache-pm-capability (one
// configuration read per register access instead of three).

#include "BenchmarkWorkDir.h"
#include "app/AppContext.h"
#include "app/CNimbrelDlg.h"
#include "app/Report.h"
#include "app/Settings.h"
#include "image/ImageBuilder.h"
#include "main/BenchContext.h"
#include "sim/Bench.h"
#include "sim/BenchPlatform.h"
#include "ui/text/TextPrompter.h"
#include "ui/text/TextSurface.h"
#include "update/WorkRunner.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace nimbrel;
using nimbrel::benchmarks::PrepareUpdate;
using nimbrel::benchmarks::WorkDir;
using nimbrel::benchmarks::WriteImage;
namespace fs = std::filesystem;

constexpr int kControllers = 16;
constexpr double kConfigAccessUs = 1.0; // the bench's default latency of both kinds

std::string SixteenControllerBench() {
    std::string json = R"({"devices":[)";
    for (int i = 0; i < kControllers; ++i) {
        char location[16];
        std::snprintf(location, sizeof location, "%02x:00.0", i + 1);
        if (i > 0) {
            json += ",";
        }
        json += R"({"location":")" + std::string(location) +
                R"(","vendorId":"0xE1A5","deviceId":"0xC512","configVersion":"fromFlash",)"
                R"("flash":{"part":"W25X40CL","content":{"file":"fw.bin"}}})";
    }
    return json + "]}";
}

struct Machine {
    std::unique_ptr<sim::Bench> bench;
    std::unique_ptr<sim::BenchPlatform> platform;
};

bool MakeMachine(const fs::path& dir, Machine& m, benchmark::State& state) {
    std::string error;
    m.bench = sim::Bench::FromJson(SixteenControllerBench(), dir, error);
    if (!m.bench) {
        state.SkipWithError(error.c_str());
        return false;
    }
    m.platform = std::make_unique<sim::BenchPlatform>(*m.bench);
    return true;
}

// Runs the dialog's start-up (and "/A" when given) once, the long work on a thread of its own
// as headless runs do; returns the exit status.
int RunDialog(Machine& m, const fs::path& dir, const std::string& arguments, unsigned jobs = 1,
              RunReport* report = nullptr, bool cachePmCapability = false) {
    std::ostringstream out;
    std::ostringstream err;
    AppContext app = BenchAppContext(*m.bench, *m.platform, dir.string(), arguments, out, err);
    app.jobs = jobs;
    app.report = report;
    app.cachePmCapability = cachePmCapability;
    TextSurface surface(err);
    TextPrompter prompter(out, PromptAnswer::No);
    ThreadWorkRunner runner;
    CNimbrelDlg dialog(app, surface, prompter, &runner);
    dialog.OnInitDialog();
    return dialog.ExitStatus();
}

// The longest modelled time of one controller, from a run report.
std::uint64_t LongestSlotMs(const fs::path& file) {
    std::ifstream in(file);
    const nlohmann::json report = nlohmann::json::parse(in, nullptr, false);
    std::uint64_t longest = 0;
    if (!report.is_object() || !report.contains("slots")) {
        return 0;
    }
    for (const auto& slot : report["slots"]) {
        if (slot.contains("time") && slot["time"].is_object() &&
            slot["time"].contains("modelledMs")) {
            longest = std::max(longest, slot["time"]["modelledMs"].get<std::uint64_t>());
        }
    }
    return longest;
}

void ReportCounters(benchmark::State& state, sim::Bench& bench, std::uint64_t virtualUsStart) {
    const auto c = bench.Counters();
    const double n = static_cast<double>(state.iterations());
    state.counters["configReads"] = static_cast<double>(c.configReads) / n;
    state.counters["configWrites"] = static_cast<double>(c.configWrites) / n;
    state.counters["registerReads"] = static_cast<double>(c.registerReads) / n;
    state.counters["registerWrites"] = static_cast<double>(c.registerWrites) / n;
    state.counters["virtualMs"] = static_cast<double>(bench.NowUs() - virtualUsStart) / 1000.0 / n;
}

void BM_StartUp16Controllers(benchmark::State& state) {
    WorkDir dir("nimbrel-bench-app");
    if (!WriteImage(dir.Path() / "fw.bin", 1)) {
        state.SkipWithError("image not written");
        return;
    }
    Machine m;
    if (!MakeMachine(dir.Path(), m, state)) {
        return;
    }
    m.bench->ResetCounters();
    const std::uint64_t startUs = m.bench->NowUs();
    const bool cache = state.range(0) != 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RunDialog(m, dir.Path(), "", 1, nullptr, cache));
    }
    ReportCounters(state, *m.bench, startUs);
}
BENCHMARK(BM_StartUp16Controllers)->ArgName("cache")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AutoUpdate16Controllers(benchmark::State& state) {
    WorkDir dir("nimbrel-bench-app");
    UpdateOptions options;
    if (!PrepareUpdate(dir, options)) {
        state.SkipWithError("image not written");
        return;
    }
    const std::string settings = SettingsPathFor(dir.Path().string());

    const bool cache = state.range(1) != 0;
    // Start-up alone: the part of the run done before the controllers are worked on.
    double startUpMs = 0;
    {
        Machine m;
        if (!MakeMachine(dir.Path(), m, state) || !SaveSettings(settings, options)) {
            return;
        }
        RunDialog(m, dir.Path(), "", 1, nullptr, cache);
        startUpMs = static_cast<double>(m.bench->NowUs()) / 1000.0;
    }

    std::uint64_t startUs = 0;
    sim::BusCounters total;
    std::uint64_t virtualUs = 0;
    std::uint64_t longestMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Machine m;
        const bool made = MakeMachine(dir.Path(), m, state) && SaveSettings(settings, options);
        if (made) {
            m.bench->ResetCounters();
            startUs = m.bench->NowUs();
        }
        RunReport report((dir.Path() / "report.json").string(), "bench.json");
        state.ResumeTiming();
        if (!made) {
            state.SkipWithError("bench or settings not made");
            break;
        }
        if (RunDialog(m, dir.Path(), "/A", static_cast<unsigned>(state.range(0)), &report, cache) !=
            0) {
            state.SkipWithError("the automatic update did not pass on every controller");
            break;
        }
        state.PauseTiming();
        const auto c = m.bench->Counters();
        total.configReads += c.configReads;
        total.configWrites += c.configWrites;
        total.registerReads += c.registerReads;
        total.registerWrites += c.registerWrites;
        virtualUs += m.bench->NowUs() - startUs;
        longestMs = std::max(longestMs, LongestSlotMs(dir.Path() / "report.json"));
        m.platform.reset();
        m.bench.reset();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
    state.counters["configReads"] = static_cast<double>(total.configReads) / n;
    state.counters["configWrites"] = static_cast<double>(total.configWrites) / n;
    state.counters["registerReads"] = static_cast<double>(total.registerReads) / n;
    state.counters["registerWrites"] = static_cast<double>(total.registerWrites) / n;
    state.counters["virtualMs"] = static_cast<double>(virtualUs) / 1000.0 / n;
    const double configPathMs =
        static_cast<double>(total.configReads + total.configWrites) * kConfigAccessUs / 1000.0 / n;
    state.counters["configPathMs"] = configPathMs;
    state.counters["longestControllerMs"] = static_cast<double>(longestMs);
    state.counters["boundMs"] = std::max(configPathMs, startUpMs + static_cast<double>(longestMs));
}
BENCHMARK(BM_AutoUpdate16Controllers)
    ->ArgNames({"jobs", "cache"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({16, 0})
    ->Args({1, 1})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
