#pragma once
// A main dialog wired to a recording surface and a scripted prompter, on a bench machine
// (or on a machine without hardware), with a fresh scratch directory as current directory.

#include "EmptyMachine.h"
#include "TestSurface.h"
#include "app/AppContext.h"
#include "app/CNimbrelDlg.h"
#include "main/BenchContext.h"
#include "sim/Bench.h"
#include "sim/BenchPlatform.h"
#include "support/ForwardingIo.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace nimbrel::test {

// The machine a harness runs on: a bench from JSON whose relative paths resolve against
// `dir`, or a machine without hardware when the JSON is empty. Not concurrentUseSafe: the
// bench behind an access library that takes one call at a time.
class HarnessMachine {
  public:
    HarnessMachine(std::string_view benchJson, const std::filesystem::path& dir,
                   bool concurrentUseSafe = true)
        : empty_("no hardware in this test") {
        if (!benchJson.empty()) {
            std::string error;
            bench_ = sim::Bench::FromJson(benchJson, dir, error);
            EXPECT_NE(bench_, nullptr) << error;
            if (bench_) {
                platform_ = std::make_unique<sim::BenchPlatform>(*bench_);
                if (!concurrentUseSafe) {
                    oneAtATime_ = std::make_unique<OneAtATimeIo>(*bench_);
                }
            }
        }
    }

    VeskIo& Io() {
        if (oneAtATime_) {
            return *oneAtATime_;
        }
        return platform_ ? static_cast<VeskIo&>(*bench_) : empty_;
    }
    // The program's context on this machine, reaching the hardware through `io`.
    std::unique_ptr<AppContext> Context(VeskIo& io, std::string currentDirectory,
                                        std::string argumentText, std::ostream& out,
                                        std::ostream& err) {
        if (platform_) {
            return std::make_unique<AppContext>(BenchAppContext(
                io, *platform_, std::move(currentDirectory), std::move(argumentText), out, err));
        }
        return std::make_unique<AppContext>(AppContext{io, empty_, empty_, empty_, empty_, empty_,
                                                       std::move(currentDirectory),
                                                       std::move(argumentText), out, err});
    }

    sim::Bench* Bench() { return bench_.get(); }
    sim::BenchPlatform* Platform() { return platform_.get(); }
    EmptyMachine& Empty() { return empty_; }

  private:
    EmptyMachine empty_;
    std::unique_ptr<sim::Bench> bench_;
    std::unique_ptr<sim::BenchPlatform> platform_;
    std::unique_ptr<OneAtATimeIo> oneAtATime_;
};

class DialogHarness {
  public:
    // benchJson empty: a machine without hardware. The bench's relative paths resolve
    // against the scratch directory.
    explicit DialogHarness(std::string_view benchJson = {}, std::string argumentText = {},
                           bool concurrentUseSafe = true)
        : machine_(benchJson, dir.Path(), concurrentUseSafe),
          app_(machine_.Context(machine_.Io(), dir.Path().string(), std::move(argumentText), out,
                                err)),
          dialog_(std::make_unique<CNimbrelDlg>(*app_, surface, prompter)) {}

    CNimbrelDlg& Dialog() { return *dialog_; }
    // A new dialog whose work runs on `runner` (kept by the caller), before StartUp.
    void RunWorkOn(WorkRunner& runner) {
        dialog_ = std::make_unique<CNimbrelDlg>(*app_, surface, prompter, &runner);
    }
    AppContext& App() { return *app_; }
    sim::Bench* Bench() { return machine_.Bench(); }
    sim::BenchPlatform* Platform() { return machine_.Platform(); }
    // The machine without hardware, when no bench was given.
    EmptyMachine& Empty() { return machine_.Empty(); }

    TempDir dir;
    std::ostringstream out;
    std::ostringstream err;
    RecordingSurface surface;
    ScriptedPrompter prompter;

  private:
    HarnessMachine machine_;
    std::unique_ptr<AppContext> app_;
    std::unique_ptr<CNimbrelDlg> dialog_;
};

} // namespace nimbrel::test
