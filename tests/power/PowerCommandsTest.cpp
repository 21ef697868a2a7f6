/*
 * Drives the DisablePM and EnablePM commands and the controller restart beneath them, and checks
 * what each leaves behind. The command tests run against a simulated bench whose journal records
 * tool launches, pauses and registry writes in order, so comparing the journal checks both the
 * actions and their sequence. Results for the user are caught in a recording prompter and a string
 * stream, which the fixture hands to the command through a PowerContext. The restart tests replace
 * the bench with strict mocks, because they need to choose which process value each launch
 * returns.
 */
#include "PowerBench.h"

#include "power/PowerCommands.h"
#include "power/PowerIdentity.h"
#include "power/RestartControllers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nimbrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Carries the vendor and device pair that the power switch accepts, so a write is attempted for
// it. With fails set the write is still attempted and journaled, but ends in "failed". No
// subsystem IDs are given, which is why kRegistry03 shows SUBSYS_00000000.
PmDevice Matching(std::string location, bool fails = false) {
    return PmDevice{.location = std::move(location),
                    .vendorId = "0xE1A5",
                    .deviceId = "0xC550",
                    .registryWriteFails = fails};
}

// Ends just before the outcome, so a test appends "started" or "failed". The directory "/opt/t"
// and ".\devconAMD64.exe" are joined with no separator between them, hence
// "/opt/t.\devconAMD64.exe".
const std::string kRun1 = "console /opt/t.\\devconAMD64.exe | Restart PCI\\VEN_E1A5&C520* | ";
const std::string kRun2 = "console /opt/t.\\devconAMD64.exe | Restart PCI\\VEN_E1A5&C512* | ";
// Stops before the data, so tests append both data and outcome: "1 ok" for a disable that worked,
// "0 ok" for an enable. The 03000 tail belongs to a device at 03:00.0, so other locations need
// their own line.
const std::string kRegistry03 =
    "registry HKLM\\SYSTEM\\CurrentControlSet\\Enum\\PCI\\VEN_E1A5&DEV_C550&SUBSYS_00000000&"
    "REV_01\\3&0&0&03000\\Device Parameters\\StorPort\\DisableRuntimePowerManagement REG_DWORD ";

class PowerCommandsTest : public ::testing::Test {
  protected:
    // The members are filled by position, so the order here must follow PowerContext. The context
    // refers to out_ and to parts of the bench, so the bench has to outlive the command it is
    // passed to.
    PowerContext Context(PowerBench& bench, bool unattended) {
        sim::BenchPlatform& p = bench.Platform();
        return PowerContext{p.Devices(),   p.Registry(), p.Console(), p.Clock(), prompter_,
                            bench.Bench(), "/opt/t",     unattended,  out_};
    }

    // Boxes pile up over the whole test. A test that runs a second command looks at boxes.back(),
    // since index 0 still holds the first result.
    RecordingPrompter prompter_;
    std::ostringstream out_;
};

TEST_F(PowerCommandsTest, DisableRestartsBeforeItWritesAndShowsTheTipsBox) {
    PowerBench bench({Matching("03:00.0")});
    const std::uint64_t before = bench.Bench().NowMs();
    // An attended run yields no exit status, which is what tells it apart from the unattended runs
    // below.
    EXPECT_EQ(OnDisablePM(Context(bench, false)), std::nullopt);
    // Both restarts, their pauses and the rescan come before the registry write. Moving the write
    // forward would change this list even if the stored value stayed the same.
    EXPECT_EQ(
        bench.JournalFile(),
        (std::vector<std::string>{kRun1 + "started", "pause 500", kRun2 + "started", "pause 500",
                                  "interpreter rescanPCI.bat", kRegistry03 + "1 ok"}));
    EXPECT_EQ(bench.Platform().JournalLines(), bench.JournalFile());
    EXPECT_GE(bench.Bench().NowMs() - before, 1000U); // the pauses ran on the virtual clock
    ASSERT_EQ(prompter_.boxes.size(), 1U);
    EXPECT_EQ(prompter_.boxes[0].text, "Disable PowerManagement OK.");
    EXPECT_EQ(prompter_.boxes[0].caption, "OrvikTips");
    EXPECT_EQ(prompter_.boxes[0].buttons, PromptButtons::Ok);
    EXPECT_EQ(prompter_.boxes[0].icon, PromptIcon::None);
    EXPECT_EQ(out_.str(), "");
}

TEST_F(PowerCommandsTest, AFailedWriteIsReportedAndAFailedLaunchIsNot) {
    // The second argument is a piece of JSON that goes into the bench description, so it brings
    // its own trailing comma.
    PowerBench bench({Matching("03:00.0", true)}, "\"consoleFails\": true,");
    EXPECT_EQ(OnDisablePM(Context(bench, false)), std::nullopt);
    // A failed launch does not cut the sequence short: the pause, the second launch, the rescan
    // and the write still follow.
    EXPECT_EQ(bench.JournalFile(), (std::vector<std::string>{
                                       kRun1 + "failed", "pause 500", kRun2 + "failed", "pause 500",
                                       "interpreter rescanPCI.bat", kRegistry03 + "1 failed"}));
    ASSERT_EQ(prompter_.boxes.size(), 1U);
    EXPECT_EQ(prompter_.boxes[0].text, "Disable PowerManagement fail.");
    EXPECT_EQ(prompter_.boxes[0].caption, "OrvikTips");

    // Launches that fail do not turn the registry's success into a failure.
    PowerBench launchesFail({Matching("03:00.0")}, "\"consoleFails\": true,");
    OnDisablePM(Context(launchesFail, false));
    EXPECT_EQ(prompter_.boxes.back().text, "Disable PowerManagement OK.");
}

TEST_F(PowerCommandsTest, UnattendedDisablePrintsTheResultUnloadsAndEndsWithoutABox) {
    // Success ends with -1 and failure with 0, the reverse of the usual exit status convention.
    const struct {
        bool fails;
        const char* output;
        int status;
    } cases[] = {{false, "PASS", -1}, {true, "FAIL", 0}};
    for (const auto& c : cases) {
        PowerBench bench({Matching("03:00.0", c.fails)});
        // Loading the driver first gives the command something to unload; the stats line checked
        // below is the trace of that.
        bench.Bench().LoadVeskIODriver();
        // The stream is shared by both cases, so the PASS of the first would otherwise stand in
        // front of the FAIL of the second.
        out_.str("");
        EXPECT_EQ(OnDisablePM(Context(bench, true)), c.status);
        EXPECT_EQ(out_.str(), c.output);
        EXPECT_TRUE(prompter_.boxes.empty());
        // The access library was unloaded after the write (its stats line follows).
        const auto journal = bench.JournalFile();
        // Five restart entries (launch, pause, launch, pause, rescan), then the write at index 5
        // and the stats line at index 6. Stopping here on another size keeps the indexing below in
        // range.
        ASSERT_EQ(journal.size(), 7U);
        EXPECT_EQ(journal[5], kRegistry03 + (c.fails ? "1 failed" : "1 ok"));
        EXPECT_THAT(journal[6], StartsWith("stats "));
    }
}

TEST_F(PowerCommandsTest, UnattendedWithNoMatchingDevicePasses) {
    // With no IDs that match there is nothing to write, and that counts as a pass rather than a
    // failure.
    PowerBench bench({PmDevice{.location = "00:1f.2"}});
    EXPECT_EQ(OnDisablePM(Context(bench, true)), kPmExitPass);
    EXPECT_EQ(out_.str(), "PASS");
    EXPECT_EQ(bench.Platform().StoredValueCount(), 0U);
}

TEST_F(PowerCommandsTest, EnableOnlyWritesAndShowsTheStandardBox) {
    // The first write succeeds and the second fails, and the box reports failure: the last
    // matching device sets the result.
    PowerBench bench({Matching("03:00.0"), Matching("04:00.0", true)});
    OnEnablePM(Context(bench, false));
    const std::string id04 = bench.Bench().Devices()[1].instanceId;
    // No console, pause or interpreter entries appear, so enabling does not restart the
    // controllers.
    EXPECT_EQ(bench.JournalFile(),
              (std::vector<std::string>{kRegistry03 + "0 ok",
                                        "registry HKLM\\" + PowerManagementKeyPath(id04) +
                                            "DisableRuntimePowerManagement REG_DWORD 0 failed"}));
    // Two devices were written, yet one box sums them up.
    ASSERT_EQ(prompter_.boxes.size(), 1U);
    EXPECT_EQ(prompter_.boxes[0].text, "Enable PowerManagement fail.");
    EXPECT_EQ(prompter_.boxes[0].caption, ""); // the program's own name
    EXPECT_EQ(prompter_.boxes[0].icon, PromptIcon::Default);

    PowerBench good({Matching("03:00.0")});
    // The unattended flag belongs to DisablePM only.
    OnEnablePM(Context(good, true));
    EXPECT_EQ(prompter_.boxes.back().text, "Enable PowerManagement ok.");
    EXPECT_EQ(out_.str(), "");
}

class MockConsole : public DeviceConsole {
  public:
    MOCK_METHOD(ToolProcess, Launch, (std::string_view, std::string_view), (override));
    MOCK_METHOD(void, Wait, (ToolProcess, std::uint32_t), (override));
    MOCK_METHOD(void, RunInterpreter, (std::string_view), (override));
};

class MockClock : public MillisecondClock {
  public:
    MOCK_METHOD(std::uint64_t, NowMs, (), (override));
    MOCK_METHOD(void, PauseMs, (std::uint32_t), (override));
};

// A launch that starts nothing leaves the earlier process to be waited on.
TEST(RestartControllers, WaitsOnTheLastProcessThatStarted) {
    // A ToolProcess of 0 means the launch started nothing. In {7, 0, 7, 7} the second launch
    // returns 0, so the second wait goes to 7 again; in {0, 9, 0, 9} there is no earlier process
    // and the first wait receives 0.
    const struct {
        ToolProcess first, second;
        ToolProcess waitFirst, waitSecond;
    } cases[] = {{0, 0, 0, 0}, {0, 9, 0, 9}, {7, 0, 7, 7}, {7, 9, 7, 9}};
    // Fresh mocks in each round mean the expectations are verified when the round ends. The strict
    // mocks reject calls not listed, and the sequence object rejects listed ones that come out of
    // order.
    for (const auto& c : cases) {
        ::testing::StrictMock<MockConsole> console;
        ::testing::StrictMock<MockClock> clock;
        ::testing::InSequence order;
        const std::string file = "C:\\T.\\devconAMD64.exe";
        EXPECT_CALL(console, Launch(file, " Restart PCI\\VEN_E1A5&C520* "))
            .WillOnce(::testing::Return(c.first));
        EXPECT_CALL(console, Wait(c.waitFirst, 12'000'000U));
        EXPECT_CALL(clock, PauseMs(500U));
        EXPECT_CALL(console, Launch(file, " Restart PCI\\VEN_E1A5&C512* "))
            .WillOnce(::testing::Return(c.second));
        EXPECT_CALL(console, Wait(c.waitSecond, 12'000'000U));
        EXPECT_CALL(clock, PauseMs(500U));
        EXPECT_CALL(console, RunInterpreter("rescanPCI.bat"));
        RestartControllers(console, clock, "C:\\T");
    }
}

TEST(RestartControllers, ParametersAre28CharactersWithSpacesAround) {
    // The count includes the outer blanks: 1 + "Restart" 7 + 1 + "PCI\VEN_E1A5&C520*" 18 + 1 = 28.
    for (std::string_view p : {kRestartParameters1, kRestartParameters2}) {
        EXPECT_EQ(p.size(), 28U);
        EXPECT_EQ(p.front(), ' ');
        EXPECT_EQ(p.back(), ' ');
    }
}

} // namespace
} // namespace nimbrel::test
