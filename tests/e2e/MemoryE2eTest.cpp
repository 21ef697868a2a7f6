// Memory that runs out during "/A" never costs a controller its flash, and with several jobs it
// never decides which controllers pass. The bench fails chosen allocations, so each case lands
// where it is meant to.
#include "RunTool.h"
#include "ToolInputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

constexpr int kControllers = 4;
constexpr std::string_view kPassText = "Update SPI flash ROM pass.";

struct MemoryCase {
    const char* name;
    const char* memory; // the bench's "memory" object
    const char* jobs;
    bool keepTable;   // keep the customer configuration table: each slot copies the image
    int passing;      // controllers that end "Update SPI flash ROM pass."
    bool firstIsLeft; // the first controller keeps its old flash (nothing was touched)
};

std::string BenchText(const MemoryCase& c) {
    std::string s = R"({"memory":)" + std::string(c.memory) + R"(,"devices":[)";
    for (int i = 0; i < kControllers; ++i) {
        s += i == 0 ? "" : ",";
        s += R"({"location":"0)" + std::to_string(i + 3) +
             R"(:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)" +
             R"("flash":{"part":"W25X10CL","content":{"file":"slot)" + std::to_string(i) +
             R"(.bin","persist":true}}})";
    }
    return s + "]}";
}

std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

class MemoryE2e : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryE2e, ControllersPassAsMemoryAllows) {
    const MemoryCase& c = GetParam();
    ToolDir dir;
    std::vector<std::string> before;
    for (int i = 0; i < kControllers; ++i) {
        before.push_back(MakeImage(dir.Root() / ("slot" + std::to_string(i) + ".bin"),
                                   "12 34 56 00 01 0" + std::to_string(i + 1), 5 + i));
    }
    const std::string image = MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 09", 9);
    std::string settings =
        "[fw_update_function]\r\nload_fw=fw.bin\r\nupdate_orvik_spi_flash_rom=1\r\n";
    if (c.keepTable) {
        settings += "don't_update_customer_configuration_table=1\r\n";
    }
    settings += "DEV 0=1\r\nDEV 1=1\r\nDEV 2=1\r\nDEV 3=1\r\n";
    dir.Write("orvikupd.ini", settings);
    const std::string bench = dir.WriteOutside("bench.json", BenchText(c)).string();
    const ToolResult r = RunTool(
        dir, {"--headless", "--bench", bench, "--answer=no", "--jobs", c.jobs, "--progress", "/A"});

    EXPECT_EQ(Count(r.out, kPassText), static_cast<std::size_t>(c.passing)) << r.out << r.err;
    EXPECT_EQ(r.exitStatus, c.passing == kControllers ? 0 : 2) << r.out << r.err;
    for (int i = 0; i < kControllers; ++i) {
        const std::string flash =
            ToolDir::ReadFile(dir.Root() / ("slot" + std::to_string(i) + ".bin"));
        if (i == 0 && c.firstIsLeft) {
            EXPECT_TRUE(flash == before[0]) << "slot 0 was touched";
        } else if (!c.keepTable) {
            EXPECT_TRUE(flash.compare(0, image.size(), image) == 0) << "slot " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryE2e,
    ::testing::Values(
        // A progress report that cannot be passed on is dropped; the flash work goes on.
        MemoryCase{"ProgressReportLostOneJob", R"({"failProgressReport":150})", "1", false,
                   kControllers, false},
        MemoryCase{"ProgressReportLostFourJobs", R"({"failProgressReport":150})", "4", false,
                   kControllers, false},
        // Without a kept table every slot reads the one image: no copy to fail.
        MemoryCase{"SharedImageNeedsNoCopy", R"({"failImageCopies":16})", "4", false, kControllers,
                   false},
        // A worker that cannot copy the image gives its slot back; the rest take it.
        MemoryCase{"ShortWorkersGiveSlotsBack", R"({"failImageCopies":3})", "4", true, kControllers,
                   false},
        // One worker alone: the slot fails for memory, before its controller is touched.
        MemoryCase{"OneWorkerAloneFailsTheSlot", R"({"failImageCopies":1})", "1", true,
                   kControllers - 1, true}),
    [](const ::testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel::test
