#include "update/UpdateSession.h"

#include "flash/FlashPart.h"
#include "hw/BenchSetup.h"
#include "image/ImageBuilder.h"
#include "support/TempDir.h"
#include "update/SlotRun.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {
namespace {

SlotResult ResultOf(std::size_t slot, StatusCode code, bool counted) {
    SlotResult result;
    result.slot = slot;
    result.code = code;
    result.counted = counted;
    return result;
}

constexpr FlashVersionBytes kVersion = {0x12, 0x34, 0x56, 0x00, 0x01, 0x02};

// Three controllers: an image in a listed part, an erased listed part, a flash that never
// answers; and a device that is no controller.
class UpdateSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ImageRecipe recipe;
        recipe.size = 0x10000;
        recipe.version = kVersion;
        dir_.Write("flash.bin", BuildFirmwareImage(recipe));
        const std::string devices =
            test::ControllerJson("03:00.0", {},
                                 R"({"part":"W25X10CL","content":{"file":"flash.bin"}})") +
            "," + test::ControllerJson("04:00.0", {}, R"({"part":"MX25L2006E"})") + "," +
            test::ControllerJson("05:00.0", {},
                                 R"({"part":"W25X10CL","faults":{"noAnswer":true}})") +
            R"(,{"location":"00:1f.2","vendorId":"0x8086","deviceId":"0xA102"})";
        std::string error;
        bench_ = sim::Bench::FromJson(test::BenchJson(devices), dir_.Path(), error);
        ASSERT_NE(bench_, nullptr) << error;
    }

    HwAccess Hw() { return HwAccess{*bench_, *bench_}; }

    test::TempDir dir_;
    std::unique_ptr<sim::Bench> bench_;
};

TEST_F(UpdateSessionTest, ScanAndReadoutGiveTheTextsAndTheTypedValuesBesideThem) {
    ControllerTable table = UpdateSession::Scan(Hw());
    ASSERT_EQ(table.count, 3);
    EXPECT_EQ(table.slots[0].bus, 3);
    EXPECT_TRUE(table.slots[0].spiNameText.empty());
    EXPECT_FALSE(table.slots[0].detectedPart);
    UpdateSession::Readout(Hw(), table);
    EXPECT_EQ(bench_->OpenMappings(), 0u);

    struct Want {
        const char* name;
        const char* version;
        std::optional<FlashVersionBytes> versionBytes;
        bool detected;
    };
    const Want want[] = {{"W25X10CL", "123456_00_01_02", kVersion, true},
                         {"MX25L2006E", "None", std::nullopt, true},
                         {"None", "None", std::nullopt, false}};
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const ControllerRecord& c = table.slots[i];
        EXPECT_EQ(c.spiNameText, want[i].name) << i;
        EXPECT_EQ(c.flashVersionText, want[i].version) << i;
        EXPECT_EQ(c.flashVersion, want[i].versionBytes) << i;
        EXPECT_EQ(c.detectedPart.has_value(), want[i].detected) << i;
    }
    ASSERT_TRUE(table.slots[1].detectedPart);
    EXPECT_EQ(table.slots[1].detectedPart->Name(), "MX25L2006E");
    // Slots beyond the ones found are not read.
    EXPECT_TRUE(table.slots[3].spiNameText.empty());
}

TEST_F(UpdateSessionTest, ATakenTableClearsEverySlotsResult) {
    UpdateSession session;
    for (std::size_t slot = 0; slot < kMaxControllers; ++slot) {
        session.TakeResult(ResultOf(slot, StatusCode::UpdatePass, slot < 4));
    }
    ASSERT_EQ(session.passCount(), 4u);
    ControllerTable table = UpdateSession::Scan(Hw());
    // What a slot's detection found goes along with the taken table, as a plain value.
    table.slots[0].flash.part = kFlashParts[26];
    table.slots[0].flash.known = true;
    session.TakeTable(table);
    EXPECT_EQ(session.controllers().count, 3);
    EXPECT_EQ(session.controllers().slots[2].bus, 5);
    EXPECT_EQ(session.controllers().slots[0].flash.part.Name(), kFlashParts[26].Name());
    EXPECT_TRUE(session.controllers().slots[0].flash.known);
    for (StatusCode code : session.slotStatus()) {
        EXPECT_EQ(code, StatusCode::NoOperation);
    }
    // The counts belong to the last run and stay until the next one begins.
    EXPECT_EQ(session.passCount(), 4u);
}

TEST(UpdateSession, ARunBeginsWithNothingCountedAndEverySlotAtNoOperation) {
    UpdateSession session;
    EXPECT_EQ(session.fileCheckCode(), StatusCode::FileNotChecked);
    for (std::size_t slot = 0; slot < kMaxControllers; ++slot) {
        session.TakeResult(ResultOf(slot, StatusCode::EraseFail, false));
    }
    session.Count(StatusCode::UpdatePass);
    session.Count(StatusCode::ErasePass);
    for (int i = 0; i < 3; ++i) {
        session.Count(StatusCode::EraseFail);
    }
    ASSERT_EQ(session.passCount(), 2u);
    ASSERT_EQ(session.failCount(), 3u);
    // Without the update operation any readable file passes the operator's check.
    const test::TempDir dir;
    std::vector<std::string> said;
    ASSERT_EQ(session.CheckFile(dir.Write("junk.bin", "not an image").string(), FileCheckOptions{},
                                [&said](std::string_view text) { said.emplace_back(text); }),
              StatusCode::FileCheckPass);
    EXPECT_EQ(said, std::vector<std::string>{"Check the firmware file pass."});
    session.BeginRun();
    EXPECT_EQ(session.passCount(), 0u);
    EXPECT_EQ(session.failCount(), 0u);
    for (StatusCode code : session.slotStatus()) {
        EXPECT_EQ(code, StatusCode::NoOperation);
    }
    // The last file check stands until the next one.
    EXPECT_EQ(session.fileCheckCode(), StatusCode::FileCheckPass);
}

TEST(UpdateSession, OnlyErasePassAndUpdatePassCountAsPassed) {
    struct Case {
        StatusCode code;
        bool passed;
    };
    const Case cases[] = {
        {StatusCode::ErasePass, true},        {StatusCode::UpdatePass, true},
        {StatusCode::NoOperation, false},     {StatusCode::EraseFail, false},
        {StatusCode::FileCheckPass, false},   {StatusCode::FileNotChecked, false},
        {StatusCode::NoDevice, false},        {static_cast<StatusCode>(18), false},
        {StatusCode::FlashNotDetected, false}};
    for (const Case& c : cases) {
        UpdateSession session;
        session.Count(c.code);
        EXPECT_EQ(session.passCount(), c.passed ? 1u : 0u) << static_cast<int>(c.code);
        EXPECT_EQ(session.failCount(), c.passed ? 0u : 1u) << static_cast<int>(c.code);
    }
}

} // namespace
} // namespace nimbrel
