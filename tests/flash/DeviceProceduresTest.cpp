/*
 * Runs the erase and update procedures on simulated controllers and checks the status they return,
 * the bytes left on the flash and the commands sent to it. Each test builds a Rig from JSON that
 * describes controllers, flash parts and faults, calls a procedure for one slot of the rig's
 * table, then compares the bench's memory, logs or counters. A log has to be switched on before
 * the call whose traffic it should show. Where two slots are updated they share one image buffer,
 * and kept tables are copied into that buffer, so the order of the slots matters.
 */
#include "update/DeviceProcedures.h"
#include "flash/FlashProgress.h"
#include "flash/FlashSetup.h"
#include "hw/ControllerScan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel {
namespace {

using test::ControllerJson;
using test::Image;
using test::Rig;

// Checks the half-open range from up to but not including to. An empty range counts as blank, and
// to must not lie beyond the end of mem.
bool AllFF(const std::vector<std::uint8_t>& mem, std::size_t from, std::size_t to) {
    return std::all_of(mem.begin() + from, mem.begin() + to, [](auto b) { return b == 0xFF; });
}

// One controller setup with the results of both procedures on it. The text in extra is added to
// the controller's JSON and flash describes its part; an empty flash means no part answers. A null
// cellText means the erase must not write a cell at all.
struct ProcCase {
    const char* name;
    std::string extra;
    std::string flash;
    StatusCode erase;
    StatusCode update; // 128 KB image
    const char* cellText;
    std::string topLevel = {};
};

class ProcedureTest : public ::testing::TestWithParam<ProcCase> {};

TEST_P(ProcedureTest, EraseResultAndCellText) {
    const ProcCase& tc = GetParam();
    Rig rig(ControllerJson("01:00.0", tc.extra, tc.flash), tc.topLevel);
    ASSERT_TRUE(rig.bench);
    // Holds for the BarZero and MapFails rows too: the scan still lists such a controller, and it
    // is the procedure that reports the failure.
    ASSERT_EQ(rig.table.count, 1);
    std::vector<std::pair<std::size_t, std::string>> cells;
    // The text is copied because a string_view does not own its characters, and the cells are
    // compared after the procedure has returned.
    auto writer = [&](std::size_t slot, std::string_view text) {
        cells.emplace_back(slot, std::string(text));
    };
    EXPECT_EQ(EraseDeviceFlash(*rig.hw, rig.table, 0, writer).code, tc.erase);
    if (tc.cellText != nullptr) {
        // Exactly one cell for slot 0. The StuckBit row expects it as well, so the text is written
        // even when the erase then fails.
        EXPECT_EQ(cells, (std::vector<std::pair<std::size_t, std::string>>{{0, tc.cellText}}));
    } else {
        EXPECT_TRUE(cells.empty());
    }
    rig.ExpectNothingHeld();
}

TEST_P(ProcedureTest, UpdateResult) {
    const ProcCase& tc = GetParam();
    // A fresh rig, so the update does not start from a flash that the erase test has already
    // cleared.
    Rig rig(ControllerJson("01:00.0", tc.extra, tc.flash), tc.topLevel);
    ASSERT_TRUE(rig.bench);
    // 131072 bytes, which fills the W25X10CL exactly and is twice what the W25X05CL holds.
    auto image = Image(128 * 1024);
    EXPECT_EQ(UpdateDeviceFlash(*rig.hw, rig.table, image.data(),
                                static_cast<std::uint32_t>(image.size()), 0, UpdateChoices{})
                  .code,
              tc.update);
    rig.ExpectNothingHeld();
    if (tc.update == StatusCode::SpiInitFail) {
        // Initialisation that fails must come before register traffic. The counters are unsigned,
        // so a sum of 0 means both are 0.
        EXPECT_EQ(rig.bench->Counters().registerReads + rig.bench->Counters().registerWrites, 0u);
    }
    if (tc.update == StatusCode::UpdatePass) {
        const auto& mem = rig.bench->FlashMemory(0);
        // Only the image's own length is compared, since a part can be larger than the image.
        EXPECT_TRUE(std::equal(image.begin(), image.end(), mem.begin()));
    }
}

// Both texts are compared in full, including the different case of "ROM" and "rom".
constexpr const char* kKnown = "Find a SPI ROM";
constexpr const char* kUnknown = "Find a SPI rom not in supported list.";

// The grant rows bracket the limit: a bus granted on the third request passes, one granted on the
// fourth is too late, so a procedure asks three times. TooSmall shows that only the update depends
// on capacity: erasing the 64 KB part passes, while the 128 KB image is refused. An unlisted part
// skips that size check and gets the other cell text. The last three rows fail after detection, so
// their cell is still written.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcedureTest,
    ::testing::Values(
        ProcCase{"BarZero", R"("bar0":"0x0")", R"({"part":"W25X10CL"})", StatusCode::SpiInitFail,
                 StatusCode::SpiInitFail, nullptr},
        ProcCase{"MapFails", R"("mapFails":true)", R"({"part":"W25X10CL"})",
                 StatusCode::SpiInitFail, StatusCode::SpiInitFail, nullptr},
        ProcCase{"NeverGranted", R"("grant":"never")", R"({"part":"W25X10CL"})",
                 StatusCode::SpiGrantFail, StatusCode::SpiGrantFail, nullptr, test::kSlowBus},
        ProcCase{"GrantedOnFourthRequestOnly", R"("grant":{"fromRequest":4})",
                 R"({"part":"W25X10CL"})", StatusCode::SpiGrantFail, StatusCode::SpiGrantFail,
                 nullptr, test::kSlowBus},
        ProcCase{"GrantedOnThirdRequest", R"("grant":{"fromRequest":3})", R"({"part":"W25X10CL"})",
                 StatusCode::ErasePass, StatusCode::UpdatePass, kKnown, test::kSlowBus},
        ProcCase{"NoFlash", "", "", StatusCode::FlashNotDetected, StatusCode::FlashNotDetected,
                 nullptr},
        ProcCase{"Known", "", R"({"part":"W25X10CL","content":{"fill":"0x00"}})",
                 StatusCode::ErasePass, StatusCode::UpdatePass, kKnown},
        ProcCase{"UnlistedNotCapacityChecked", "", R"({"id":"C2 20 15","content":{"fill":"0x00"}})",
                 StatusCode::ErasePass, StatusCode::UpdatePass, kUnknown},
        ProcCase{"TooSmall", "", R"({"part":"W25X05CL"})", StatusCode::ErasePass,
                 StatusCode::FlashTooSmall, kKnown},
        ProcCase{
            "StuckBit", "",
            R"({"part":"W25X10CL","faults":{"stuckBits":[{"address":"0x300","mask":"0x01"}]}})",
            StatusCode::EraseFail, StatusCode::UpdateFail, kKnown},
        ProcCase{
            "LatchNeverSets", "",
            R"({"part":"W25X10CL","content":{"fill":"0x00"},"faults":{"latchNeverSets":true}})",
            StatusCode::EraseFail, StatusCode::UpdateFail, kKnown, test::kSlowBus},
        ProcCase{"BusyStuck", "",
                 R"({"part":"W25X10CL","content":{"fill":"0x00"},"faults":{"busyStuck":true}})",
                 StatusCode::EraseFail, StatusCode::UpdateFail, kKnown, test::kSlowBus}),
    [](const auto& info) { return std::string(info.param.name); });

// The attempts a procedure says it began: one per erase (or erase, program and verify) pass,
// none when the part was never reached or the image does not fit.
struct AttemptCase {
    const char* name;
    bool update; // else an erase
    std::string extra;
    std::string flash;
    // Holds the expected code and attempt count together, as in {StatusCode::ErasePass, 2} for an
    // erase that passes on its second try.
    ProcedureResult result;
    std::string topLevel = {};
};

class ProcedureAttemptsTest : public ::testing::TestWithParam<AttemptCase> {};

TEST_P(ProcedureAttemptsTest, TheResultCountsTheAttemptsBegun) {
    const AttemptCase& tc = GetParam();
    Rig rig(ControllerJson("01:00.0", tc.extra, tc.flash), tc.topLevel);
    ASSERT_TRUE(rig.bench);
    auto image = Image(128 * 1024);
    // The erase gets an empty cell writer here, so a caller that has no cells to fill can leave it
    // out.
    const ProcedureResult result =
        tc.update ? UpdateDeviceFlash(*rig.hw, rig.table, image.data(),
                                      static_cast<std::uint32_t>(image.size()), 0, UpdateChoices{})
                  : EraseDeviceFlash(*rig.hw, rig.table, 0, {});
    EXPECT_EQ(result.code, tc.result.code);
    EXPECT_EQ(result.attempts, tc.result.attempts);
    rig.ExpectNothingHeld();
}

// The bad bit at 0x300 stays bad on each attempt, unlike the failFirst faults, which wear off. It
// therefore uses up the attempts of an erase and of an update.
constexpr const char* kStuck =
    R"({"part":"W25X10CL","faults":{"stuckBits":[{"address":"0x300","mask":"0x01"}]}})";

// A fault that hits once gives a count of 2: the lost erase or program spoils the first attempt
// and the second one passes. The stuck bit gives 3, the limit. Failures that come before the first
// erase, such as a bus never granted, give 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcedureAttemptsTest,
    ::testing::Values(
        AttemptCase{
            "EraseFirstTime", false, "", R"({"part":"W25X10CL"})", {StatusCode::ErasePass, 1}},
        AttemptCase{
            "EraseLostOnce",
            false,
            "",
            R"({"part":"W25X10CL","content":{"fill":"0x00"},"faults":{"failFirstErases":1}})",
            {StatusCode::ErasePass, 2}},
        AttemptCase{"EraseNeverBlank", false, "", kStuck, {StatusCode::EraseFail, 3}},
        AttemptCase{"EraseNeverGranted",
                    false,
                    R"("grant":"never")",
                    R"({"part":"W25X10CL"})",
                    {StatusCode::SpiGrantFail, 0},
                    test::kSlowBus},
        AttemptCase{
            "UpdateFirstTime", true, "", R"({"part":"W25X10CL"})", {StatusCode::UpdatePass, 1}},
        AttemptCase{"UpdateProgramLostOnce",
                    true,
                    "",
                    R"({"part":"W25X10CL","faults":{"failFirstPrograms":1}})",
                    {StatusCode::UpdatePass, 2}},
        AttemptCase{"UpdateNeverVerified", true, "", kStuck, {StatusCode::UpdateFail, 3}},
        AttemptCase{
            "UpdateTooSmall", true, "", R"({"part":"W25X05CL"})", {StatusCode::FlashTooSmall, 0}},
        AttemptCase{"UpdateNoFlash", true, "", "", {StatusCode::FlashNotDetected, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateDeviceFlash, TooSmallLeavesFlashUntouched) {
    Rig rig(ControllerJson("01:00.0", "", R"({"part":"W25X05CL","content":{"fill":"0x5A"}})"));
    ASSERT_TRUE(rig.bench);
    // Switched on before the update so that the identification is logged too.
    rig.bench->SetCommandLog(0, true);
    auto image = Image(128 * 1024);
    EXPECT_EQ(
        UpdateDeviceFlash(*rig.hw, rig.table, image.data(), 128 * 1024, 0, UpdateChoices{}).code,
        StatusCode::FlashTooSmall);
    for (const auto& c : rig.bench->FlashCommands(0)) {
        // 0x9F reads the JEDEC ID. The size is known from that alone, so the refusal must come
        // before a write enable, a status access or an erase is sent.
        EXPECT_TRUE(c.opcode == 0x9F) << int(c.opcode);
    }
    const auto& mem = rig.bench->FlashMemory(0);
    // 0x5A differs from the 0xFF an erase leaves, so a cleared byte would be noticed.
    EXPECT_TRUE(std::all_of(mem.begin(), mem.end(), [](auto b) { return b == 0x5A; }));
    rig.ExpectNothingHeld();
}

TEST(UpdateDeviceFlash, RegisterTableOnlyStillChecksWholeImageSize) {
    Rig rig(ControllerJson("01:00.0", "", R"({"part":"W25X20CL"})"));
    ASSERT_TRUE(rig.bench);
    // 307200 bytes against a part of 262144. The whole image has to fit even though this mode
    // would write only its first 256 bytes.
    auto image = Image(300 * 1024);
    EXPECT_EQ(UpdateDeviceFlash(*rig.hw, rig.table, image.data(), 300 * 1024, 0,
                                UpdateChoices{.registerTableOnly = true})
                  .code,
              StatusCode::FlashTooSmall);
    rig.ExpectNothingHeld();
}

// The flash is expected in three zones: image bytes below written, 0xFF from there to erasedEnd,
// and the original 0x00 above it. written must not be greater than erasedEnd.
struct RegisterTableCase {
    const char* name;
    std::string flash;
    std::uint32_t imageSize;
    std::uint32_t written;   // leading image bytes on the flash
    std::uint32_t erasedEnd; // flash is 0xFF from written up to here, untouched (0x00) beyond
};

class RegisterTableOnlyTest : public ::testing::TestWithParam<RegisterTableCase> {};

TEST_P(RegisterTableOnlyTest, WritesLeadingBytesOnly) {
    const RegisterTableCase& tc = GetParam();
    Rig rig(ControllerJson("01:00.0", "", tc.flash));
    ASSERT_TRUE(rig.bench);
    auto image = Image(tc.imageSize);
    EXPECT_EQ(UpdateDeviceFlash(*rig.hw, rig.table, image.data(), tc.imageSize, 0,
                                UpdateChoices{.registerTableOnly = true})
                  .code,
              StatusCode::UpdatePass);
    const auto& mem = rig.bench->FlashMemory(0);
    // The image may be longer than written; its remaining bytes must not reach the flash, which
    // the next check shows by finding 0xFF there.
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + tc.written, mem.begin()));
    EXPECT_TRUE(AllFF(mem, tc.written, tc.erasedEnd));
    // The cases fill the flash with 0x00, so a zero here proves that the byte was not erased.
    // Where erasedEnd is the end of the part, the range is empty and the check passes.
    EXPECT_TRUE(std::all_of(mem.begin() + tc.erasedEnd, mem.end(), [](auto b) { return b == 0; }));
    rig.ExpectNothingHeld();
}

// The length written is the smaller of 256 and the image size: a 64 KB image gives 256, a 100-byte
// image gives 100 and leaves bytes 100 to 255 at 0xFF. The listed part is erased over its full 128
// KB, the unlisted one only over its first 64 KB.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterTableOnlyTest,
    ::testing::Values(RegisterTableCase{"KnownPart",
                                        R"({"part":"W25X10CL","content":{"fill":"0x00"}})",
                                        64 * 1024, 256, 128 * 1024},
                      RegisterTableCase{"UnlistedPartClearsSixtyFourKB",
                                        R"({"id":"C2 20 15","content":{"fill":"0x00"}})", 64 * 1024,
                                        256, 64 * 1024},
                      RegisterTableCase{"ImageShorterThanTable",
                                        R"({"part":"W25X10CL","content":{"fill":"0x00"}})", 100,
                                        100, 128 * 1024}),
    [](const auto& info) { return std::string(info.param.name); });

// Fills the two device tables of a flash with recognisable bytes.
void PutTables(std::vector<std::uint8_t>& mem, std::uint8_t customer, std::uint8_t record) {
    // The customer table takes 256 bytes (0x300 to 0x3FF) and the record table 4096 (0x1000 to
    // 0x1FFF), so mem needs at least 0x2000 bytes.
    std::fill(mem.begin() + 0x300, mem.begin() + 0x400, customer);
    std::fill(mem.begin() + 0x1000, mem.begin() + 0x2000, record);
}

struct KeepCase {
    const char* name;
    UpdateChoices choices;
};

class KeepTablesTest : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepTablesTest, EachSlotKeepsItsOwnTables) {
    const UpdateChoices& choices = GetParam().choices;
    const std::string flash = R"({"part":"W25X10CL"})";
    Rig rig(ControllerJson("01:00.0", "", flash) + "," + ControllerJson("02:00.0", "", flash));
    ASSERT_TRUE(rig.bench);
    ASSERT_EQ(rig.table.count, 2);
    // Each device gets its own pair of values, so a table that ends up on the wrong device can be
    // told apart.
    PutTables(rig.bench->FlashMemory(0), 0xA1, 0xB1);
    PutTables(rig.bench->FlashMemory(1), 0xA2, 0xB2);
    // Kept apart from image, which the updates change: expected bytes outside the kept tables come
    // from here.
    const auto original = Image(0x4000);
    auto image = original;
    // The image is deliberately not reset between slots. Slot 1 receives it with slot 0's 0xA1 and
    // 0xB1 bytes inside and has to replace them with its own before programming.
    for (std::size_t slot = 0; slot < 2; ++slot) {
        EXPECT_EQ(UpdateDeviceFlash(*rig.hw, rig.table, image.data(), 0x4000, slot, choices).code,
                  StatusCode::UpdatePass);
    }
    for (std::size_t dev = 0; dev < 2; ++dev) {
        const auto& mem = rig.bench->FlashMemory(dev);
        for (std::uint32_t a = 0; a < 0x4000; ++a) {
            // Starts from the image byte and is replaced only inside a table that is kept. With
            // CustomerOnly, address 0x3FF wants the device's old byte, while 0x400 and 0x1000 want
            // the image's.
            std::uint8_t want = original[a];
            if (choices.keepCustomerConfig && a >= 0x300 && a < 0x400) {
                want = dev == 0 ? 0xA1 : 0xA2;
            }
            if (choices.keepRecordTable && a >= 0x1000 && a < 0x2000) {
                want = dev == 0 ? 0xB1 : 0xB2;
            }
            // An assertion, so the first wrong byte ends the test instead of reporting thousands
            // of them.
            ASSERT_EQ(mem[a], want) << "device " << dev << " address " << a;
        }
        EXPECT_TRUE(AllFF(mem, 0x4000, mem.size()));
    }
    // The shared image carries the last slot's tables.
    EXPECT_EQ(image[0x300], choices.keepCustomerConfig ? 0xA2 : original[0x300]);
    // 0x1FFF is the last byte of the record table and 0x300 above is the first of the customer
    // table, so one end of each copy is probed.
    EXPECT_EQ(image[0x1FFF], choices.keepRecordTable ? 0xB2 : original[0x1FFF]);
    rig.ExpectNothingHeld();
}

// The three flags are registerTableOnly, keepCustomerConfig and keepRecordTable, in that order;
// the first stays false so that the full image is written.
INSTANTIATE_TEST_SUITE_P(Cases, KeepTablesTest,
                         ::testing::Values(KeepCase{"Both", {false, true, true}},
                                           KeepCase{"CustomerOnly", {false, true, false}},
                                           KeepCase{"RecordOnly", {false, false, true}},
                                           KeepCase{"Neither", {false, false, false}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ShortImageCase {
    const char* name;
    std::uint32_t size;
};

// The sizes cut the image before, inside and between the two tables, where the number of bytes to
// keep has to be clipped.
class ShortImageTest : public ::testing::TestWithParam<ShortImageCase> {};

TEST_P(ShortImageTest, KeepsOnlyWhatFitsInTheImage) {
    const std::uint32_t size = GetParam().size;
    Rig rig(ControllerJson("01:00.0", "", R"({"part":"W25X10CL"})"));
    ASSERT_TRUE(rig.bench);
    PutTables(rig.bench->FlashMemory(0), 0xA1, 0xB1);
    const auto original = Image(size);
    // Exactly size bytes on the heap, so a copy past the end is caught by the sanitizers.
    auto data = std::make_unique<std::uint8_t[]>(size);
    // The update needs a writable buffer because it places the kept bytes in it, so original
    // remains as the reference.
    std::copy(original.begin(), original.end(), data.get());
    EXPECT_EQ(
        UpdateDeviceFlash(*rig.hw, rig.table, data.get(), size, 0, UpdateChoices{false, true, true})
            .code,
        StatusCode::UpdatePass);
    const auto& mem = rig.bench->FlashMemory(0);
    // The loop ends at size, which clips the tables by itself: with 0x200 neither branch is
    // reached, and with 0x380 only 0x300 to 0x37F are expected to hold 0xA1.
    for (std::uint32_t a = 0; a < size; ++a) {
        std::uint8_t want = original[a];
        if (a >= 0x300 && a < 0x400) {
            want = 0xA1;
        } else if (a >= 0x1000 && a < 0x2000) {
            want = 0xB1;
        }
        ASSERT_EQ(mem[a], want) << a;
        // The caller's buffer must match the flash, since kept bytes are merged into the image and
        // programmed from there.
        ASSERT_EQ(data[a], want) << a;
    }
    // Whatever lies beyond the image is blank afterwards, including the part of a table that did
    // not fit.
    EXPECT_TRUE(AllFF(mem, size, mem.size()));
    rig.ExpectNothingHeld();
}

// With 0x1800 the customer table is kept whole, along with the first 0x800 of the record table's
// 0x1000 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, ShortImageTest,
                         ::testing::Values(ShortImageCase{"EndsBeforeCustomerTable", 0x200},
                                           ShortImageCase{"EndsInsideCustomerTable", 0x380},
                                           ShortImageCase{"EndsBetweenTables", 0x800},
                                           ShortImageCase{"EndsInsideRecordTable", 0x1800}),
                         [](const auto& info) { return std::string(info.param.name); });

// Transfers the update has made on a healthy bench when it starts reading the kept tables.
std::uint64_t TransfersBeforeTableRead(const std::string& flash, const UpdateChoices& choices) {
    // Uses the same flash text, choices and slow bus as the test that calls it, because the count
    // is only useful if the later run makes the same transfers up to this point.
    Rig rig(ControllerJson("01:00.0", "", flash), test::kSlowBus);
    if (!rig.bench) {
        // A fatal assertion cannot be used in a function that returns a value. The caller notices
        // the 0, because stopAt is then no greater than intoRead.
        return 0;
    }
    // Has to be on before the update starts, or the transfers of the detection would be missing
    // from the count.
    rig.bench->SetWireLog(0, true);
    std::optional<std::uint64_t> at;
    // The sink runs inside the update, so the log can be counted at the moment the table phase
    // begins.
    const FlashProgressSink sink = [&](const FlashProgress& p) {
        if (p.phase == FlashPhase::ReadingTables && p.done == 0) {
            at = test::CountTransfers(rig.bench->WireLog(0));
        }
    };
    auto image = Image(0x4000);
    // The baseline only means something if the healthy run goes through to the end.
    EXPECT_EQ(
        UpdateDeviceFlash(*rig.hw, rig.table, image.data(), 0x4000, 0, choices, {}, sink).code,
        StatusCode::UpdatePass);
    EXPECT_TRUE(at.has_value());
    return at.value_or(0);
}

// 0xC7 and 0x60 erase the chip, 0x20 and 0xD8 a sector or block, 0x02 programs a page and 0x01
// writes the status register. Reads and the write enable do not count, as they leave the contents
// alone.
bool ErasesOrPrograms(const std::vector<sim::FlashCommand>& commands) {
    return std::any_of(commands.begin(), commands.end(), [](const sim::FlashCommand& c) {
        return c.opcode == 0xC7 || c.opcode == 0x60 || c.opcode == 0x20 || c.opcode == 0xD8 ||
               c.opcode == 0x02 || c.opcode == 0x01;
    });
}

struct StoppedReadCase {
    const char* name;
    UpdateChoices choices;
    // Counted from the start of the table phase. For 1 + 64 + 1 + 500, one header and 64 data
    // transfers finish the 256-byte customer table at four bytes each; then come the second header
    // and 500 transfers, or 2000 of the record table's 4096 bytes.
    std::uint64_t intoRead; // transfers of the table reads that still complete
};

class StoppedTableReadTest : public ::testing::TestWithParam<StoppedReadCase> {};

// Slot 0 is updated first and leaves its tables in the shared image; slot 1's engine stops
// while its own tables are read.
TEST_P(StoppedTableReadTest, FailsBeforeErasingAndKeepsOtherSlotsTablesOut) {
    const StoppedReadCase& tc = GetParam();
    const std::string flash = R"({"part":"W25X10CL","content":{"fill":"0x00"}})";
    // The fault is given as an absolute transfer number, so the measured start of the table phase
    // is added to the offset the case asks for.
    const std::uint64_t stopAt = TransfersBeforeTableRead(flash, tc.choices) + tc.intoRead;
    // Fails when the helper measured nothing; the engine would then stop during detection and not
    // in a table read.
    ASSERT_GT(stopAt, tc.intoRead);
    // Only the second controller carries the fault, so slot 0 can be updated normally.
    Rig rig(ControllerJson("01:00.0", "", flash) + "," +
                ControllerJson(
                    "02:00.0",
                    R"("transfer":{"stopAfterTransfers":)" + std::to_string(stopAt) + "}", flash),
            test::kSlowBus);
    ASSERT_TRUE(rig.bench);
    ASSERT_EQ(rig.table.count, 2);
    PutTables(rig.bench->FlashMemory(0), 0xA1, 0xB1);
    PutTables(rig.bench->FlashMemory(1), 0xA2, 0xB2);
    // Taken after PutTables, so the comparison covers the table bytes as well as the 0x00 fill.
    const std::vector<std::uint8_t> before = rig.bench->FlashMemory(1);
    rig.bench->SetCommandLog(1, true);
    auto image = Image(0x4000);
    // Fatal, because the check on slot 1 only makes sense once slot 0's tables are in the image.
    ASSERT_EQ(UpdateDeviceFlash(*rig.hw, rig.table, image.data(), 0x4000, 0, tc.choices).code,
              StatusCode::UpdatePass);
    const auto afterFirstSlot = image;

    // Going on would program slot 0's tables into slot 1, so the update has to fail instead.
    EXPECT_EQ(UpdateDeviceFlash(*rig.hw, rig.table, image.data(), 0x4000, 1, tc.choices).code,
              StatusCode::UpdateFail);
    EXPECT_TRUE(rig.bench->FlashMemory(1) == before) << "the failed slot's flash changed";
    EXPECT_FALSE(rig.bench->FlashCommands(1).empty()) << "the detection reached the flash";
    EXPECT_FALSE(ErasesOrPrograms(rig.bench->FlashCommands(1)));
    // In the SecondOfTwoTables case the customer table has been read completely when the engine
    // stops, yet its 0xA2 bytes must not be in the image either. Nothing is merged until all the
    // wanted tables have been read.
    EXPECT_TRUE(image == afterFirstSlot) << "a failed read reached the image";
    rig.ExpectNothingHeld();
}

// The RegisterTableOnly row shows that the tables are read, and can fail the slot, in that mode
// too.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoppedTableReadTest,
    ::testing::Values(StoppedReadCase{"CustomerTableHeader", {false, true, false}, 0},
                      StoppedReadCase{"InsideCustomerTable", {false, true, false}, 1 + 10},
                      StoppedReadCase{"InsideRecordTable", {false, false, true}, 1 + 1000},
                      StoppedReadCase{"SecondOfTwoTables", {false, true, true}, 1 + 64 + 1 + 500},
                      StoppedReadCase{"RegisterTableOnly", {true, true, true}, 1 + 30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceProcedures, SlotOutsideTableTouchesNothing) {
    Rig rig(ControllerJson("01:00.0", "", R"({"part":"W25X10CL"})"));
    ASSERT_TRUE(rig.bench);
    std::uint8_t byte = 0;
    EXPECT_EQ(EraseDeviceFlash(*rig.hw, rig.table, 16, {}).code, StatusCode::SpiInitFail);
    EXPECT_EQ(UpdateDeviceFlash(*rig.hw, rig.table, &byte, 1, 16, UpdateChoices{}).code,
              StatusCode::SpiInitFail);
    // Equality with default counters means that a slot outside the table is turned down before the
    // bus is used.
    EXPECT_EQ(rig.bench->Counters(), sim::BusCounters{});
}

TEST(DeviceProcedures, EraseWritesCellBeforeErasing) {
    Rig rig(ControllerJson("01:00.0", "", R"({"part":"W25X10CL","content":{"fill":"0x00"}})"));
    ASSERT_TRUE(rig.bench);
    rig.bench->SetCommandLog(0, true);
    // Starts at 0, so a writer that is never called fails the check for 1 below.
    std::size_t commandsAtCell = 0;
    // Samples the log from inside the erase, which is the only time the order of cell and commands
    // can be seen.
    auto writer = [&](std::size_t, std::string_view) {
        commandsAtCell = rig.bench->FlashCommands(0).size();
    };
    EXPECT_EQ(EraseDeviceFlash(*rig.hw, rig.table, 0, writer).code, StatusCode::ErasePass);
    // Only the identification had reached the flash when the cell was written.
    EXPECT_EQ(commandsAtCell, 1u);
}

} // namespace
} // namespace nimbrel
