#include "e2e/RunTool.h"

#include <gtest/gtest.h>

#include <sstream>

namespace nimbrel::test {
namespace {

// The raw text is cut inside the first device so that the failure flag can be slipped in before
// its closing brace. Only that device has matching IDs; the second one is there to stay unwritten,
// so one registry line is expected.
std::string PmBench(bool writeFails) {
    return std::string(R"({ "journal": "events.log", "devices": [
        { "location": "03:00.0", "vendorId": "0xE1A5", "deviceId": "0xC550", "revision": "0x01")") +
           (writeFails ? R"(, "registryWriteFails": true)" : "") + R"( },
        { "location": "00:1f.2", "vendorId": "0x8086", "deviceId": "0xA102" } ] })";
}

// The journal without the access library's stats lines, and whether a stats line came last.
std::vector<std::string> Events(const std::string& journal, bool& unloadedLast) {
    std::vector<std::string> events;
    std::istringstream in(journal);
    unloadedLast = false;
    for (std::string line; std::getline(in, line);) {
        // Overwritten for each line, so it ends up describing the last one. A stats line followed
        // by another event leaves it false, as does an empty journal.
        unloadedLast = line.starts_with("stats ");
        if (!unloadedLast) {
            events.push_back(line);
        }
    }
    return events;
}

// The unattended disable ends with its result alone: "PASS" and -1 (255 to the shell) when the
// registry write worked, "FAIL" and 0 when it failed.
struct PmResult {
    const char* name;
    bool writeFails;
    const char* out;
    int status;
};

class PowerE2e : public ::testing::TestWithParam<PmResult> {};

TEST_P(PowerE2e, UnattendedDisableRestartsWritesAndEndsWithTheResult) {
    const PmResult& c = GetParam();
    ToolDir dir;
    const std::string bench = dir.WriteOutside("bench.json", PmBench(c.writeFails)).string();
    const ToolResult r = RunTool(dir, {"--headless", "--bench", bench, "/p"});
    EXPECT_EQ(r.out, c.out) << r.err;
    EXPECT_EQ(r.exitStatus, c.status);

    bool unloadedLast = false;
    const auto events = Events(ToolDir::ReadFile(dir.Root() / "events.log"), unloadedLast);
    const std::string tool = "console " + dir.Work().string() + ".\\devconAMD64.exe |";
    EXPECT_EQ(events, (std::vector<std::string>{
                          tool + " Restart PCI\\VEN_E1A5&C520* | started", "pause 500",
                          tool + " Restart PCI\\VEN_E1A5&C512* | started", "pause 500",
                          "interpreter rescanPCI.bat",
                          "registry HKLM\\SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_E1A5&DEV_C550&"
                          "SUBSYS_00000000&REV_01\\3&0&0&03000\\Device Parameters\\StorPort\\"
                          "DisableRuntimePowerManagement REG_DWORD 1 " +
                              std::string(c.writeFails ? "failed" : "ok")}));
    EXPECT_TRUE(unloadedLast); // the access library was unloaded before the end
}

TEST_P(PowerE2e, UnattendedDisableEndsWithItsResultEvenWithAQuitRequestPending) {
    const PmResult& c = GetParam();
    for (const char* switches : {"/O /P", "/o/p", "/P /L"}) {
        ToolDir dir;
        const std::string bench = dir.WriteOutside("bench.json", PmBench(c.writeFails)).string();
        const ToolResult r = RunTool(dir, {"--headless", "--bench", bench, switches});
        EXPECT_EQ(r.exitStatus, c.status) << switches << r.err;
        EXPECT_TRUE(r.out.ends_with(c.out)) << switches << ": " << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Results, PowerE2e,
                         ::testing::Values(PmResult{"Pass", false, "PASS", 255},
                                           PmResult{"Fail", true, "FAIL", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel::test
