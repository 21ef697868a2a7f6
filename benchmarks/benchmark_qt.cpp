// The window during a Start run on a slow bench (transfers that answer after polls, 512 KB
// parts): how long its event loop waits at most between two ticks of a 1 ms timer while the
// controllers are worked on: four controllers with --jobs 1 and 4, sixteen with --jobs 16.
// Reported as maxGapMs; the window is drawn offscreen.

#include "BenchmarkWorkDir.h"
#include "app/AppContext.h"
#include "app/CNimbrelDlg.h"
#include "app/ControlIds.h"
#include "app/Settings.h"
#include "image/ImageBuilder.h"
#include "main/BenchContext.h"
#include "sim/Bench.h"
#include "sim/BenchPlatform.h"
#include "ui/qt/CNimbrelDlgWindow.h"
#include "ui/qt/RunNimbrelWindow.h"
#include "ui/text/TextPrompter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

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
namespace fs = std::filesystem;

// Drives the real dialog window from inside: each pass builds a slow bench, saves the update
// settings, opens the window and clicks Start, while a timer on the same event loop measures how
// late its ticks come. The timer callback and the click share the running flag, the stopwatch and
// the maximum. main provides the one QApplication that all the windows need. Bus numbers in the
// bench start at 10 so that each has two digits: 16 controllers get 10 to 25.
std::string SlowBench(int controllers) {
    std::string json = R"({"devices":[)";
    for (int i = 0; i < controllers; ++i) {
        json += std::string(i ? "," : "") + R"({"location":")" + std::to_string(i + 10) +
                R"(:00.0","vendorId":"0xE1A5","deviceId":"0xC512","configVersion":"fromFlash",)"
                R"("transfer":{"idleAfterPolls":8},)"
                R"("flash":{"part":"W25X40CL","content":{"file":"fw.bin"}}})";
    }
    return json + "]}";
}

void BM_WindowEventGapDuringRun(benchmark::State& state) {
    WorkDir dir("nimbrel-bench-qt");
    UpdateOptions options;
    if (!PrepareUpdate(dir, options)) {
        state.SkipWithError("image not written");
        return;
    }
    const std::string settings = SettingsPathFor(dir.Path().string());

    double maxGapMs = 0;
    std::uint64_t ticks = 0;
    for (auto _ : state) {
        std::string error;
        auto bench =
            sim::Bench::FromJson(SlowBench(static_cast<int>(state.range(1))), dir.Path(), error);
        if (!bench || !SaveSettings(settings, options)) {
            state.SkipWithError("bench or settings not made");
            break;
        }
        sim::BenchPlatform platform(*bench);
        std::ostringstream out, err;
        AppContext app = BenchAppContext(*bench, platform, dir.Path().string(), "", out, err);
        app.jobs = static_cast<unsigned>(state.range(0));
        TextPrompter prompter(out, PromptAnswer::No);

        QTimer timer;
        // Lateness is what is measured, so the timer asks for millisecond accuracy; Qt's default
        // coarse type may shift ticks.
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(1);
        QElapsedTimer sinceTick;
        bool running = false;
        qt::RunNimbrelWindow(app, &prompter, [&](qt::CNimbrelDlgWindow& window, CNimbrelDlg&) {
            // The click returns when the run has ended; the window's events go on meanwhile.
            QObject::connect(&timer, &QTimer::timeout, [&] {
                // Only gaps that end while the window is busy count. Busy ticks at 0, 1 and 6 ms
                // give gaps of 1 and 5, so maxGapMs becomes 5.
                if (running && window.Busy()) {
                    maxGapMs =
                        std::max(maxGapMs, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
                    ++ticks;
                }
                // Restarted on uncounted ticks too, or the first busy gap would include the idle
                // time before it.
                sinceTick.restart();
            });
            auto* start = qobject_cast<QAbstractButton*>(window.Control(kIdStart));
            if (start != nullptr) {
                // All three must be set before the click, which blocks until the run is over.
                running = true;
                sinceTick.start();
                timer.start();
                start->click();
                // The callback refers to the window, so the timer has to stop before the window
                // goes.
                timer.stop();
                running = false;
            }
            window.reject();
        });
        // Zero ticks means that no timer event arrived during the work, or that the Start button
        // was not found; the maximum would then mean nothing.
        if (ticks == 0) {
            state.SkipWithError("the run did not go on in the background");
            break;
        }
    }
    state.counters["maxGapMs"] = maxGapMs;
    state.counters["ticks"] = static_cast<double>(ticks);
}
BENCHMARK(BM_WindowEventGapDuringRun)
    ->ArgNames({"jobs", "controllers"})
    ->Args({1, 4})
    ->Args({4, 4})
    ->Args({16, 16})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin when QApplication is constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A window closes at the end of each pass; without this, closing it could quit the application
    // before the next benchmark opens its own.
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
