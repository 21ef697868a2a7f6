// The report as a function of values: a run's outcome, the table and the facts around them.
#include "app/Report.h"

#include "flash/FlashPart.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nimbrel {
namespace {

class ReportJsonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        table_.count = 2;
        for (std::uint8_t i = 0; i < 2; ++i) {
            ControllerRecord& c = table_.slots[i];
            c.bus = static_cast<std::uint8_t>(3 + i);
            c.vendorId = 0xE1A5;
            c.deviceId = 0xC512;
            c.flash.part = *FindFlashPartByName("W25X10CL");
            c.flash.known = true;
            c.detectedPart = c.flash.part;
            c.spiNameText = "W25X10CL";
            c.capacityText = " 128 kb";
            c.flashVersion = FlashVersionBytes{1, 2, 3, 0, 0, 1};
            c.flashVersionText = FlashVersionText(c.flashVersion);
        }
        facts_.run = ReportedRun::AutoStart;
        facts_.utcTime = "2027-01-03T07:00:00Z";
        facts_.choices.updateFirmware = true;
        facts_.choices.selection[0] = SlotSelection::Selected;
        facts_.slotStatus[0] = StatusCode::UpdatePass;
        facts_.slotStatus[1] = StatusCode::UpdateFail; // not selected: shown as no operation
        facts_.passCount = 1;
        SlotOutcome& done = outcome_.slots[0].emplace();
        done.code = StatusCode::UpdatePass;
        done.attempts = 2;
        done.realMs = 40;
        done.clockMs = 1234;
    }

    nlohmann::ordered_json Report() { return ReportJson(outcome_, table_, image_, facts_); }

    RunOutcome outcome_;
    ControllerTable table_;
    FirmwareImage image_;
    ReportFacts facts_;
};

TEST_F(ReportJsonTest, SlotsSayTheirStatusTimeAndAttemptsFromTheOutcome) {
    const auto r = Report();
    ASSERT_EQ(r["slots"].size(), 2u);
    const auto& first = r["slots"][0];
    EXPECT_EQ(first["status"]["code"], 10);
    EXPECT_EQ(first["attempts"], 2);
    EXPECT_EQ(first["time"], (nlohmann::ordered_json{{"realMs", 40}}));
    EXPECT_EQ(first["capacityBytes"], 131072);
    EXPECT_EQ(first["operation"], "update");
    const auto& second = r["slots"][1];
    EXPECT_EQ(second["status"]["code"], 0);
    EXPECT_EQ(second["operation"], "none");
    EXPECT_TRUE(second["attempts"].is_null());
    EXPECT_TRUE(second["time"].is_null());
    EXPECT_EQ(r["summary"]["passed"], 1);
    EXPECT_EQ(r["summary"]["passCount"], 1);
    EXPECT_EQ(r["time"], "2027-01-03T07:00:00Z");
    EXPECT_FALSE(first.contains("recovery"));
    EXPECT_FALSE(first.contains("backup"));
}

TEST_F(ReportJsonTest, TheBenchsModelledTimeStandsBesideTheRealOne) {
    facts_.benchFile = "bench.json";
    const auto r = Report();
    EXPECT_EQ(r["slots"][0]["time"],
              (nlohmann::ordered_json{{"realMs", 40}, {"modelledMs", 1234}}));
    EXPECT_EQ(r["machine"]["kind"], "bench");
}

TEST_F(ReportJsonTest, ASlotThatDidNotStartHasNoTime) {
    outcome_.slots[0]->started = false;
    EXPECT_TRUE(Report()["slots"][0]["time"].is_null());
}

TEST_F(ReportJsonTest, ARecordLeftAloneIsSaidUnlessTheSlotsRecordDidSomething) {
    outcome_.recordNotes[0] = {"kept"};
    EXPECT_EQ(Report()["slots"][0]["recovery"]["notices"], (nlohmann::ordered_json{"kept"}));
    outcome_.slots[0]->recovery.hadRecord = true;
    outcome_.slots[0]->recovery.tablesFromRecord = {"firmwareRecord"};
    const auto recovery = Report()["slots"][0]["recovery"];
    EXPECT_EQ(recovery["tablesFromRecord"], (nlohmann::ordered_json{"firmwareRecord"}));
    EXPECT_TRUE(recovery["notices"].empty());
}

TEST_F(ReportJsonTest, ADryRunsVerdictIsReportedAndACutShortUpdateIsNeverCurrent) {
    facts_.dryRun = true;
    facts_.fileCheckCode = StatusCode::FileCheckPass;
    DryRunVerdict verdict;
    verdict.action = "update";
    verdict.wouldRun = true;
    verdict.updateCutShort = true;
    outcome_.verdicts[0] = verdict;
    const auto r = Report();
    EXPECT_TRUE(r["dryRun"].get<bool>());
    EXPECT_EQ(r["slots"][0]["dryRun"]["action"], "update");
    EXPECT_EQ(r["slots"][0]["alreadyCurrent"], false);
    EXPECT_FALSE(r["slots"][1].contains("dryRun"));
}

TEST_F(ReportJsonTest, TheDeviceLogsReportHasNoRunFields) {
    facts_.run = ReportedRun::DeviceLog;
    const auto r = Report();
    EXPECT_FALSE(r["slots"][0].contains("status"));
    EXPECT_FALSE(r.contains("summary"));
    EXPECT_TRUE(r["writeProblems"].is_array());
    EXPECT_TRUE(r["image"].is_null());
}

TEST_F(ReportJsonTest, WhatTheRunNotedComesFromTheOutcome) {
    outcome_.stopped = true;
    outcome_.writeProblems = {"settings not saved: cannot write s.ini"};
    outcome_.recoveryWaiting = {"recovery record for 09:00.0 waits"};
    outcome_.slots[1].emplace().backup = SlotBackupOutcome{.kept = true,
                                                           .file = "b.bin",
                                                           .sidecar = "b.json",
                                                           .size = 4,
                                                           .crc32 = 1,
                                                           .problem = {},
                                                           .incomplete = {}};
    facts_.backups = true;
    const auto r = Report();
    EXPECT_EQ(r["stopped"], true);
    EXPECT_EQ(r["writeProblems"],
              (nlohmann::ordered_json{"settings not saved: cannot write s.ini"}));
    EXPECT_EQ(r["recoveryWaiting"], (nlohmann::ordered_json{"recovery record for 09:00.0 waits"}));
    EXPECT_EQ(r["slots"][1]["backup"]["file"], "b.bin");
    // A slot without a copy says none was kept.
    EXPECT_TRUE(r["slots"][0]["backup"].is_null());
    outcome_ = RunOutcome{};
    const auto quiet = Report();
    EXPECT_EQ(quiet["stopped"], false);
    EXPECT_TRUE(quiet["writeProblems"].empty());
    EXPECT_FALSE(quiet.contains("recoveryWaiting"));
}

} // namespace
} // namespace nimbrel
