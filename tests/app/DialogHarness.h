#pragma once
// A main dialog wired to a recording surface and a scripted prompter, on a bench machine
// (or on a machine without hardware), with a fresh scratch directory as current directory.

#include "EmptyMachine.h"
#include "TestSurface.h"
#include "app/AppContext.h"
#include "app/CNimbrelDlg.h"
#include "sim/Bench.h"
#include "sim/BenchPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

namespace nimbrel::test {

// A scratch directory named after the running test, removed with it.
class ScratchDir {
  public:
    ScratchDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "nimbrel-app-" + std::to_string(::getpid()) + "-";
        if (info != nullptr) {
            name += std::string(info->test_suite_name()) + "-" + info->name();
        }
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path Write(const std::string& name, std::string_view bytes) const {
        const auto file = path_ / name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(path_ / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

  private:
    std::filesystem::path path_;
};

class DialogHarness {
  public:
    // benchJson empty: a machine without hardware. The bench's relative paths resolve
    // against the scratch directory.
    explicit DialogHarness(std::string_view benchJson = {}, std::string argumentText = {})
        : empty_("no hardware in this test") {
        if (!benchJson.empty()) {
            std::string error;
            bench_ = sim::Bench::FromJson(benchJson, dir.Path(), error);
            EXPECT_NE(bench_, nullptr) << error;
            if (bench_) {
                platform_ = std::make_unique<sim::BenchPlatform>(*bench_);
            }
        }
        if (platform_) {
            app_ = std::make_unique<AppContext>(
                AppContext{*bench_, platform_->Clock(), platform_->Restart(), platform_->Devices(),
                           platform_->Registry(), platform_->Console(), dir.Path().string(),
                           std::move(argumentText), out, err});
        } else {
            app_ = std::make_unique<AppContext>(AppContext{empty_, empty_, empty_, empty_, empty_,
                                                           empty_, dir.Path().string(),
                                                           std::move(argumentText), out, err});
        }
        dialog_ = std::make_unique<CNimbrelDlg>(*app_, surface, prompter);
    }

    CNimbrelDlg& Dialog() { return *dialog_; }
    AppContext& App() { return *app_; }
    sim::Bench* Bench() { return bench_.get(); }
    sim::BenchPlatform* Platform() { return platform_.get(); }
    // The machine without hardware, when no bench was given.
    EmptyMachine& Empty() { return empty_; }

    ScratchDir dir;
    std::ostringstream out;
    std::ostringstream err;
    RecordingSurface surface;
    ScriptedPrompter prompter;

  private:
    EmptyMachine empty_;
    std::unique_ptr<sim::Bench> bench_;
    std::unique_ptr<sim::BenchPlatform> platform_;
    std::unique_ptr<AppContext> app_;
    std::unique_ptr<CNimbrelDlg> dialog_;
};

} // namespace nimbrel::test
