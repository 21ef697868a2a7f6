// nimbrelwin-cli: the program without a window. It links no toolkit and no X library, and on
// the same machine it does exactly what nimbrelwin does headless.
#include "RunTool.h"
#include "ToolInputs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

constexpr const char* kCli = NIMBREL_BINARY_DIR "/nimbrelwin-cli";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(CliE2e, LinksNeitherQtNorX) {
    ToolDir dir;
    const std::string out = (dir.Root() / "ldd.txt").string();
    ASSERT_EQ(std::system(("ldd '" + std::string(kCli) + "' >'" + out + "' 2>&1").c_str()), 0);
    const std::string libraries = ToolDir::ReadFile(out);
    EXPECT_NE(libraries.find("libc.so"), std::string::npos) << libraries;
    for (const char* library : {"libQt", "libxcb", "libX11", "libGL"}) {
        EXPECT_EQ(libraries.find(library), std::string::npos) << library << "\n" << libraries;
    }
}

// The same update, once with each program: the same bytes out (the box caption is the
// program's own file name), the same flash, settings and exit status.
TEST(CliE2e, BehavesAsTheWindowedProgramHeadless) {
    struct Outcome {
        ToolResult result;
        std::string flash, settings, report;
    };
    const auto run = [](const std::string& program, std::vector<std::string> front) {
        ToolDir dir;
        MakeImage(dir.Work() / "fw.bin", "--size 64K --image-version '12 34 56 00 01 02'");
        MakeImage(dir.Root() / "slot0.bin", "--size 64K --image-version '12 34 56 00 01 01'");
        const std::string bench =
            dir.WriteOutside("bench.json",
                             R"({"journal":"events.log","devices":[)"
                             R"({"location":"03:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)"
                             R"("configVersion":"fromFlash","flash":{"part":"W25X10CL",)"
                             R"("content":{"file":"slot0.bin","persist":true}}},)"
                             R"({"location":"04:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)"
                             R"("flash":{"part":"W25X10CL","faults":{"noAnswer":true}}}]})")
                .string();
        dir.Write("orvikupd.ini", "[fw_update_function]\r\nload_fw=fw.bin\r\n"
                                  "update_orvik_spi_flash_rom=1\r\n\r\n");
        std::vector<std::string> args = std::move(front);
        for (const char* a : {"--progress", "--answer", "yes", "--report", "r.json", "/A"}) {
            args.push_back(a);
        }
        args.insert(args.begin(), {"--bench", bench});
        Outcome o;
        o.result = RunProgram(program, dir, args);
        o.flash = ToolDir::ReadFile(dir.Root() / "slot0.bin");
        o.settings = Replaced(dir.Read("orvikupd.ini"), dir.Work().string(), "<WORK>");
        // Its times differ from run to run; its content is the report suite's concern.
        o.report = dir.Read("r.json");
        o.result.out = Replaced(o.result.out, "[nimbrelwin-cli]", "[nimbrelwin]");
        return o;
    };
    const Outcome windowed = run(ToolPath(), {"--headless"});
    const Outcome cli = run(kCli, {});
    EXPECT_EQ(cli.result.exitStatus, 2);
    EXPECT_EQ(cli.result.exitStatus, windowed.result.exitStatus);
    EXPECT_EQ(cli.result.out, windowed.result.out);
    EXPECT_EQ(cli.result.err, windowed.result.err);
    EXPECT_TRUE(cli.flash == windowed.flash);
    EXPECT_EQ(cli.settings, windowed.settings);
    EXPECT_NE(cli.report.find("\"alreadyCurrent\": false"), std::string::npos) << cli.report;
}

} // namespace
} // namespace nimbrel::test
