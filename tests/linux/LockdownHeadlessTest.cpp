// "/A" and "/O" headless on a locked-down kernel: the Parts' texts and statuses stay, standard
// error says why once, nothing is written to a controller, and the report names the reason.
#include "LockdownMachine.h"
#include "e2e/ToolInputs.h"

#include "app/Report.h"
#include "ui/text/Headless.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

namespace nimbrel::test {
namespace {

struct HowLocked {
    const char* name;
    const char* lockdownFile; // null: none
    FileCall refusedCall;     // with EPERM, when there is no file
    const char* firstWords;   // how standard error begins to say it
};

class LockedDownHeadless : public ::testing::TestWithParam<HowLocked> {};

TEST_P(LockedDownHeadless, AutoModeEndsTwoWithInitFailSaidOnceAndAReasonPerSlot) {
    const HowLocked& c = GetParam();
    LockdownMachine m;
    if (c.lockdownFile != nullptr) {
        m.SetLockdown(c.lockdownFile);
    } else {
        m.calls.Fail(c.refusedCall, "resource0", EPERM);
    }
    m.ChooseErase();
    const std::vector<std::uint8_t> config = ReadBytes(m.dirs[0] / "config");
    const std::filesystem::path reportFile = m.Work() / "report.json";
    RunReport report(reportFile.string(), "");
    AppContext& app = m.Context("/A");
    app.report = &report;

    const int status = RunHeadless(app, PromptAnswer::No, "nimbrelwin");
    const std::string out = m.out.str();
    const std::string err = m.err.str();
    // Kept in the test's XML output (--gtest_output=xml) for a reader who wants to see them.
    RecordProperty("stdout", out);
    RecordProperty("stderr", err);

    EXPECT_EQ(status, 2);
    EXPECT_EQ(Occurrences(err, "locked down"), 1) << err;
    EXPECT_NE(err.find(std::string("nimbrelwin: ") + c.firstWords), std::string::npos) << err;
    EXPECT_NE(err.find("The tool cannot work around it."), std::string::npos) << err;
    // The Parts' texts: "None" readouts, the init failure, the automatic mode's result box.
    EXPECT_EQ(Occurrences(out, "Init SPI controller fail."), 2) << out;
    EXPECT_EQ(Occurrences(out, "None"), 4) << out; // SPI Name and Capacity of both rows
    EXPECT_NE(out.find("[nimbrelwin] OrvikFWUpgrage Fail !"), std::string::npos) << out;
    EXPECT_EQ(out.find("locked down"), std::string::npos) << "no box in \"/A\"\n" << out;

    // Nothing written: the lockdown file forbids every try; after an EPERM, the first
    // controller's open and map of its registers, nothing more is tried.
    EXPECT_EQ(m.WritesTried(), c.lockdownFile != nullptr ? 0 : 2);
    EXPECT_EQ(ReadBytes(m.dirs[0] / "config"), config);

    EXPECT_EQ(SchemaProblem(reportFile), "");
    const nlohmann::json r = nlohmann::json::parse(std::ifstream(reportFile));
    ASSERT_EQ(r["slots"].size(), 2U);
    for (const nlohmann::json& slot : r["slots"]) {
        EXPECT_EQ(slot["reason"], "lockdown") << slot.dump();
        EXPECT_EQ(slot["status"]["code"], 1) << slot.dump();
        EXPECT_EQ(slot["status"]["text"], "Init SPI controller fail.");
        EXPECT_EQ(slot["flashPart"], "None");
        EXPECT_EQ(slot["flashVersion"], "None");
    }
    RecordProperty("reportSlot0", r["slots"][0].dump());
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, LockedDownHeadless,
    ::testing::Values(HowLocked{"IntegrityFile", "none [integrity] confidentiality\n",
                                FileCall::Map,
                                "The kernel is locked down (lockdown mode "
                                "\"integrity\"), usually because Secure Boot is on"},
                      HowLocked{"EpermOnTheMap", nullptr, FileCall::Map,
                                "The kernel refused to map the registers of the controller at "
                                "03:00.0"}),
    [](const ::testing::TestParamInfo<HowLocked>& info) { return std::string(info.param.name); });

TEST(LockedDownHeadless, TheDeviceLogRunSaysItOnStandardErrorOnlyAndReportsTheReason) {
    LockdownMachine m;
    m.SetLockdown("none integrity [confidentiality]\n");
    const std::filesystem::path reportFile = m.Work() / "report.json";
    RunReport report(reportFile.string(), "");
    AppContext& app = m.Context("/O");
    app.report = &report;
    EXPECT_EQ(RunHeadless(app, PromptAnswer::No, "nimbrelwin"), 18);
    EXPECT_EQ(Occurrences(m.err.str(), "locked down"), 1) << m.err.str();
    EXPECT_NE(m.err.str().find("\"confidentiality\""), std::string::npos);
    EXPECT_EQ(m.out.str().find("locked down"), std::string::npos) << m.out.str();
    EXPECT_EQ(m.WritesTried(), 0);
    const nlohmann::json r = nlohmann::json::parse(std::ifstream(reportFile));
    ASSERT_EQ(r["slots"].size(), 2U);
    EXPECT_EQ(r["slots"][1]["reason"], "lockdown");
    EXPECT_EQ(SchemaProblem(reportFile), "");
}

// No lockdown: no words, no reason, and the report stays as it was.
TEST(LockedDownHeadless, AKernelWithoutLockdownGetsNoWordsAndNoReason) {
    LockdownMachine m;
    m.SetLockdown("[none] integrity confidentiality\n");
    const std::filesystem::path reportFile = m.Work() / "report.json";
    RunReport report(reportFile.string(), "");
    AppContext& app = m.Context("/O");
    app.report = &report;
    EXPECT_EQ(RunHeadless(app, PromptAnswer::No, "nimbrelwin"), 18);
    EXPECT_EQ(m.err.str().find("locked"), std::string::npos) << m.err.str();
    const nlohmann::json r = nlohmann::json::parse(std::ifstream(reportFile));
    ASSERT_EQ(r["slots"].size(), 2U);
    EXPECT_FALSE(r["slots"][0].contains("reason")) << r["slots"][0].dump();
}

} // namespace
} // namespace nimbrel::test
