/*
 * Runs flash part detection against a simulated controller and checks both the frames sent on the
 * SPI bus and the part that results. Each case describes a flash in JSON; the device is opened,
 * the wire log is switched on, and the detected part is compared with a table row or with the
 * default part. A case also states whether a second, signature read must follow the first ID read.
 * A last test passes a device that was never opened and expects a refusal.
 */
#include "flash/FlashDetect.h"
#include "flash/FlashSetup.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrel {
namespace {

using test::Frames;
using test::OpenFlash;

using Id = std::array<std::uint8_t, 3>;

// jedecId is the ID from whichever read was accepted: in ZerosThenSignatureMatches it is the
// signature answer, C2 20 13.
struct DetectCase {
    const char* name;
    std::string flash; // empty: no flash on the SPI bus
    bool detected;
    int row; // expected table row, -1 for the default part
    Id jedecId;
    bool signatureRead;
};

class DetectTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectTest, IdentifiesPart) {
    const DetectCase& tc = GetParam();
    OpenFlash f(tc.flash);
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open(false));
    // Switched on after Open, so the first logged frame belongs to detection.
    f.bench().SetWireLog(0, true);
    EXPECT_EQ(DetectFlashPart(f.hw(), f.device()), tc.detected);
    const auto frames = Frames(f.bench().WireLog(0));
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0], "T:9F|R3");
    const bool signature =
        std::find(frames.begin(), frames.end(), "T:AB 00 00 00|R3") != frames.end();
    EXPECT_EQ(signature, tc.signatureRead);
    // Pins the exact count, so a repeated read fails the test even when the right part is found.
    EXPECT_EQ(frames.size(), tc.signatureRead ? 2u : 1u);
    if (tc.detected) {
        const FlashPart& p = f.device().part;
        EXPECT_EQ(p.jedecId, tc.jedecId);
        // A row of -1 builds the expected part from the ID alone, which is also why known must
        // then be false.
        const FlashPart want = tc.row >= 0 ? kFlashParts[tc.row] : DefaultFlashPart(tc.jedecId);
        EXPECT_EQ(f.device().known, tc.row >= 0);
        EXPECT_EQ(p.Name(), want.Name());
        EXPECT_EQ(p.sizeKB, want.sizeKB);
        EXPECT_EQ(p.commandSet, want.commandSet);
        EXPECT_EQ(p.pageSize, want.pageSize);
        EXPECT_EQ(p.needsEwsr, want.needsEwsr);
        EXPECT_EQ(p.statusWriteLength, want.statusWriteLength);
        // The timeouts are the same for listed and default parts, so they are not taken from want.
        EXPECT_EQ(p.busyTimeoutMs, 1000);
        EXPECT_EQ(p.chipEraseTimeoutMs, 20000);
    }
    f.Finish();
    f.ExpectNothingHeld();
}

// An answer of all zeros counts as none and leads to the signature read, while FF FF 00 is
// accepted as an ID and gets the default part.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectTest,
    ::testing::Values(
        DetectCase{"JedecRow26", R"({"part":"W25X10CL"})", true, 26, {0xEF, 0x30, 0x11}, false},
        DetectCase{"SignatureRow13", R"({"part":"25VF512A"})", true, 13, {0xBF, 0x48, 0xBF}, true},
        DetectCase{"ZerosTwiceFails",
                   R"({"part":"W25X10CL","jedecAnswer":"00 00 00","signatureAnswer":"00 00 00"})",
                   false,
                   -1,
                   {},
                   true},
        DetectCase{"ZerosThenSignatureMatches",
                   R"({"id":"11 22 33","jedecAnswer":"00 00 00","signatureAnswer":"C2 20 13"})",
                   true,
                   12,
                   {0xC2, 0x20, 0x13},
                   true},
        DetectCase{
            "UnlistedGetsDefault", R"({"id":"C2 20 15"})", true, -1, {0xC2, 0x20, 0x15}, false},
        DetectCase{"PartlyOnesIsAnAnswer",
                   R"({"part":"W25X10CL","jedecAnswer":"FF FF 00"})",
                   true,
                   -1,
                   {0xFF, 0xFF, 0x00},
                   false},
        DetectCase{
            "OddSizeRowAsListed", R"({"part":"EN25P05"})", true, 49, {0x1C, 0x20, 0x10}, false},
        DetectCase{"LastRow", R"({"part":"W25Q40CL"})", true, 74, {0xEF, 0x40, 0x13}, false},
        DetectCase{
            "NoAnswer", R"({"part":"W25X10CL","faults":{"noAnswer":true}})", false, -1, {}, true},
        DetectCase{"NoFlash", "", false, -1, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// f supplies only the hardware; device is default-constructed and never opened. Untouched counters
// show that the refusal comes before any bus access.
TEST(DetectFlashPart, RefusesDeviceWithoutController) {
    FlashDevice device;
    OpenFlash f(R"({"part":"W25X10CL"})");
    ASSERT_TRUE(f.Loaded());
    EXPECT_FALSE(DetectFlashPart(f.hw(), device));
    EXPECT_EQ(f.bench().Counters(), sim::BusCounters{});
}

} // namespace
} // namespace nimbrel
