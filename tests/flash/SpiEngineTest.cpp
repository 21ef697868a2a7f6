/*
 * Drives the SPI engine against a simulated controller and checks the bytes on the wire, the
 * return values, the register traffic and the virtual time spent. Each test describes its bench in
 * JSON fragments, opens the access cycle, makes the call under test and ends with Finish, which
 * gives back the window and the grant. Tests of the grant itself stop at OpenController, because
 * Open would already have requested it. Logs and counters start empty after Open, so what they
 * show afterwards belongs to the call under test.
 */
#include "flash/SpiEngine.h"
#include "flash/FlashSetup.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

using test::Frames;
using test::OpenFlash;

constexpr const char* kW25X10 = R"({"part":"W25X10CL"})";

TEST(StreamRead, SixBytesAreOneHeaderThenFourAndTwoUnderOneSelect) {
    OpenFlash f(kW25X10);
    ASSERT_TRUE(f.Loaded());
    // The flash content is set through the bench before Open, so it adds nothing to the wire log
    // or the counters.
    auto& mem = f.bench().FlashMemory(0);
    for (int i = 0; i < 6; ++i) {
        mem[0x1234 + i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    // Open without detection leaves the part unidentified, so the read has to work from the opcode
    // and address given to it alone.
    ASSERT_TRUE(f.Open(false));
    f.bench().SetWireLog(0, true);
    std::uint8_t buf[6] = {};
    EXPECT_TRUE(StreamRead(f.hw(), f.rec(), 0x03, 0x1234, buf, 6));
    // One transfer carries at most four bytes, so six data bytes are split into 4 + 2. A second
    // select would appear as a second string in the list.
    EXPECT_EQ(Frames(f.bench().WireLog(0)), (std::vector<std::string>{"T:03 00 12 34|R4|R2"}));
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 6),
              (std::vector<std::uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    f.Finish();
    f.ExpectNothingHeld();
}

struct FrameCase {
    const char* name;
    // Returns nothing, so a case whose call reports success checks that inside its own lambda; the
    // shared test body compares just the frames.
    std::function<void(HwAccess&, ControllerRecord&)> run;
    std::vector<std::string> frames;
};

class FrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FrameTest, SendsExactBytes) {
    OpenFlash f(kW25X10);
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open(false));
    f.bench().SetWireLog(0, true);
    GetParam().run(f.hw(), f.rec());
    EXPECT_EQ(Frames(f.bench().WireLog(0)), GetParam().frames);
    // The log shows what was sent; this checks the state left behind, that the chip select was
    // really dropped.
    EXPECT_EQ(f.bench().SelectedChips(), 0u);
    f.Finish();
}

// At namespace scope because the case lambdas have no captures and still need to reach it.
const std::uint8_t kSix[6] = {1, 2, 3, 4, 5, 6};

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameTest,
    ::testing::Values(
        FrameCase{
            "Opcode", [](auto& hw, auto& c) { EXPECT_TRUE(IssueOpcode(hw, c, 0x06)); }, {"T:06"}},
        FrameCase{
            "AddressDropsHighByte",
            [](auto& hw, auto& c) { EXPECT_TRUE(IssueAddressedOpcode(hw, c, 0x20, 0xAB123456)); },
            {"T:20 12 34 56"}},
        FrameCase{"StatusWriteOneValue",
                  [](auto& hw, auto& c) {
                      const std::uint8_t v[] = {0x1C};
                      EXPECT_TRUE(WriteStatusRegister(hw, c, 0x01, v));
                  },
                  {"T:01 1C"}},
        FrameCase{"StatusWriteTwoValuesOneTransfer",
                  [](auto& hw, auto& c) {
                      // Both values travel with the opcode in a single three-byte transmit. Split
                      // transfers would read "T:01|T:00 02" or similar.
                      const std::uint8_t v[] = {0x00, 0x02};
                      EXPECT_TRUE(WriteStatusRegister(hw, c, 0x01, v));
                  },
                  {"T:01 00 02"}},
        FrameCase{
            "StatusRead", [](auto& hw, auto& c) { ReadStatusRegister(hw, c, 0x05); }, {"T:05|R1"}},
        FrameCase{
            "JedecId",
            [](auto& hw, auto& c) {
                EXPECT_EQ(ReadJedecId(hw, c), (std::array<std::uint8_t, 3>{0xEF, 0x30, 0x11}));
            },
            {"T:9F|R3"}},
        FrameCase{"ElectronicSignature",
                  [](auto& hw, auto& c) { ReadElectronicSignature(hw, c); },
                  {"T:AB 00 00 00|R3"}},
        FrameCase{
            "StreamWriteSixBytes",
            [](auto& hw, auto& c) { EXPECT_TRUE(StreamWrite(hw, c, 0x02, 0x000100, kSix, 6)); },
            {"T:02 00 01 00|T:01 02 03 04|T:05 06"}},
        FrameCase{"StreamReadFourBytes",
                  [](auto& hw, auto& c) {
                      // Left uninitialised on purpose of the check: four bytes fill exactly one
                      // receive, and the expectation is the lack of a trailing transfer, not the
                      // data.
                      std::uint8_t b[4];
                      EXPECT_TRUE(StreamRead(hw, c, 0x03, 0, b, 4));
                  },
                  {"T:03 00 00 00|R4"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::function<bool(HwAccess&, ControllerRecord&)> run;
    // A count of zero is success for the stream calls, which have nothing to do, but a refusal for
    // a single transfer, which must carry one to four bytes.
    bool result;
};

class NoRegisterTouchedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(NoRegisterTouchedTest, LeavesBusAlone) {
    OpenFlash f(kW25X10);
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open(false));
    EXPECT_EQ(GetParam().run(f.hw(), f.rec()), GetParam().result);
    // Open ends by resetting the counters, so equality with a default BusCounters means the call
    // made no counted access at all, not even a select or an idle poll.
    EXPECT_EQ(f.bench().Counters(), sim::BusCounters{});
    f.Finish();
}

// Writable, since the receive cases need a destination that is not const; the transmit cases share
// it because its content does not matter.
std::uint8_t gScratch[8];

INSTANTIATE_TEST_SUITE_P(
    Cases, NoRegisterTouchedTest,
    ::testing::Values(
        RefusedCase{"StreamReadCountZero",
                    [](auto& hw, auto& c) { return StreamRead(hw, c, 0x03, 0x10, gScratch, 0); },
                    true},
        RefusedCase{"StreamWriteCountZero",
                    [](auto& hw, auto& c) { return StreamWrite(hw, c, 0x02, 0x10, gScratch, 0); },
                    true},
        RefusedCase{"TransmitZero",
                    [](auto& hw, auto& c) { return SpiTransmit(hw, c, gScratch, 0); }, false},
        RefusedCase{"TransmitFive",
                    [](auto& hw, auto& c) { return SpiTransmit(hw, c, gScratch, 5); }, false},
        RefusedCase{"ReceiveZero", [](auto& hw, auto& c) { return SpiReceive(hw, c, gScratch, 0); },
                    false},
        RefusedCase{"ReceiveFive", [](auto& hw, auto& c) { return SpiReceive(hw, c, gScratch, 5); },
                    false},
        RefusedCase{"StatusWriteThreeValues",
                    [](auto& hw, auto& c) {
                        // Opcode and three values would make four bytes and fit one transfer, so
                        // this refusal rests on the number of values, not on the transfer size.
                        return WriteStatusRegister(hw, c, 0x01, std::span(gScratch, 3));
                    },
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

struct GrantCase {
    const char* name;
    std::string grant;
    bool granted;
    // Zero turns the check off, for the cases that run into the timeout and whose poll count
    // depends on timing.
    std::uint64_t registerReads; // of one RequestSpiGrant
    std::uint64_t minMs, maxMs;  // virtual time it took
};

class GrantTest : public ::testing::TestWithParam<GrantCase> {};

TEST_P(GrantTest, PollsGrantedWithinThreeSeconds) {
    const GrantCase& tc = GetParam();
    // At 200 us an access, three seconds of polling cost at most 15000 accesses.
    OpenFlash f(kW25X10, R"("grant":)" + tc.grant, test::kSlowBus);
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(OpenController(f.bench(), f.rec()));
    // Opening the window has its own register traffic, which must not count towards the reads of
    // the request.
    f.bench().ResetCounters();
    const std::uint64_t t0 = f.bench().NowMs();
    EXPECT_EQ(RequestSpiGrant(f.hw(), f.rec()), tc.granted);
    const std::uint64_t took = f.bench().NowMs() - t0;
    EXPECT_GE(took, tc.minMs);
    EXPECT_LE(took, tc.maxMs);
    // A request that times out has to be withdrawn, or it would stay pending at the arbiter after
    // the caller has given up.
    EXPECT_EQ(f.bench().OutstandingGrantRequests(), tc.granted ? 1u : 0u);
    // A refused grant does not close the window; the mapping stays open until Finish.
    EXPECT_EQ(f.bench().OpenMappings(), 1u);
    if (tc.registerReads != 0) {
        // AfterFivePolls gives 7: one read for the read-modify-write of REQUEST, five polls
        // without a grant and a sixth that finds it.
        EXPECT_EQ(f.bench().Counters().registerReads, tc.registerReads);
    }
    f.Finish();
    f.ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GrantTest,
    ::testing::Values(
        // Read-modify-write of REQUEST, then one poll.
        GrantCase{"AtFirstPoll", R"({"afterPolls":0})", true, 2, 0, 10},
        GrantCase{"AfterFivePolls", R"({"afterPolls":5})", true, 7, 0, 20},
        // The last poll may start just before 3000 ms; the release adds two accesses.
        GrantCase{"Never", R"("never")", false, 0, 3000, 3010},
        GrantCase{"OnlyFromLaterRequest", R"({"fromRequest":2})", false, 0, 3000, 3010}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestSpiGrant, LaterRequestIsGranted) {
    OpenFlash f(kW25X10, R"("grant":{"fromRequest":2})", test::kSlowBus);
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(OpenController(f.bench(), f.rec()));
    // The first request runs out and is released, so the next call raises a new one, which the
    // bench counts as request 2 and grants. The same record serves both, so a timeout must leave
    // it usable.
    EXPECT_FALSE(RequestSpiGrant(f.hw(), f.rec()));
    EXPECT_TRUE(RequestSpiGrant(f.hw(), f.rec()));
    f.Finish();
    f.ExpectNothingHeld();
}

TEST(RequestSpiGrant, KeepsSpareGrantBits) {
    OpenFlash f(kW25X10, R"("registers":{"grantSpare":"0xA4"})");
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(OpenController(f.bench(), f.rec()));
    ASSERT_TRUE(RequestSpiGrant(f.hw(), f.rec()));
    std::uint8_t g = 0;
    f.bench().ReadMEM(f.rec().window + 0xB06, 1, &g);
    // 0xFC masks out bits 0 and 1, leaving the spare bits, which must still read 0xA4 after the
    // request was merged in.
    EXPECT_EQ(g & 0xFC, 0xA4);
    EXPECT_EQ(g & 0x01, 0x01);
    ReleaseSpiGrant(f.hw(), f.rec());
    f.bench().ReadMEM(f.rec().window + 0xB06, 1, &g);
    // 0xFD lets bit 0 through and hides bit 1. As 0xA4 has bit 0 clear, equality shows both that
    // the grant bit is gone and that the spare bits survived the release.
    EXPECT_EQ(g & 0xFD, 0xA4);
    f.Finish();
}

TEST(SpiTransfer, StuckGoTimesOutAfterOneSecondAndFrameStillDeselects) {
    OpenFlash f(kW25X10, R"("transfer":"stuck")", test::kSlowBus);
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open(false));
    f.bench().SetWireLog(0, true);
    std::uint64_t t0 = f.bench().NowMs();
    // The opcode call returns true although its transfer timed out; what counts here is that it
    // waits once and still closes the frame.
    EXPECT_TRUE(IssueOpcode(f.hw(), f.rec(), 0x06));
    std::uint64_t took = f.bench().NowMs() - t0;
    EXPECT_GE(took, 1000u);
    EXPECT_LE(took, 1010u);
    EXPECT_EQ(f.bench().SelectedChips(), 0u);

    t0 = f.bench().NowMs();
    // The bare wait does report the timeout. Its upper bound is tighter than the one above because
    // no select, start or deselect accesses are added.
    EXPECT_FALSE(WaitSpiIdle(f.hw(), f.rec()));
    took = f.bench().NowMs() - t0;
    EXPECT_GE(took, 1000u);
    EXPECT_LE(took, 1005u);
    f.Finish();
    f.ExpectNothingHeld();
}

TEST(SpiTransfer, FailedReceiveLeavesDestination) {
    OpenFlash f(kW25X10, R"("transfer":"stuck")", test::kSlowBus);
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open(false));
    std::uint8_t buf[4] = {0x5A, 0x5A, 0x5A, 0x5A};
    EXPECT_FALSE(SpiReceive(f.hw(), f.rec(), buf, 4));
    // The first and last bytes keep their 0x5A marker, so the data register is not copied out
    // unless the transfer finished.
    EXPECT_EQ(buf[0], 0x5A);
    EXPECT_EQ(buf[3], 0x5A);
    f.Finish();
}

TEST(SpiTransfer, SlowEngineStillDeliversData) {
    OpenFlash f(kW25X10, R"("transfer":{"idleAfterPolls":3})");
    ASSERT_TRUE(f.Loaded());
    for (int i = 0; i < 9; ++i) {
        f.bench().FlashMemory(0)[i] = static_cast<std::uint8_t>(i * 7);
    }
    // Detection is on here, so identifying the part also has to get through the slow engine.
    ASSERT_TRUE(f.Open(true));
    EXPECT_TRUE(f.device().known);
    std::uint8_t buf[9] = {};
    EXPECT_TRUE(StreamRead(f.hw(), f.rec(), 0x03, 0, buf, 9));
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(buf[i], i * 7);
    }
    f.Finish();
}

struct StopCase {
    const char* name;
    // The header counts as a transfer. Nine bytes take four: the header, then receives of 4, 4 and
    // 1, so stopping after 4 is no failure.
    int stopAfter; // transfers the engine completes
    bool result;
    std::vector<std::string> frames;
    int bytesRead; // leading destination bytes filled
};

class StreamReadStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(StreamReadStopTest, AFailedTransferEndsTheRead) {
    const StopCase& tc = GetParam();
    OpenFlash f(kW25X10,
                R"("transfer":{"stopAfterTransfers":)" + std::to_string(tc.stopAfter) + "}",
                test::kSlowBus);
    ASSERT_TRUE(f.Loaded());
    for (int i = 0; i < 9; ++i) {
        f.bench().FlashMemory(0)[i] = static_cast<std::uint8_t>(0x10 + i);
    }
    ASSERT_TRUE(f.Open(false));
    f.bench().SetWireLog(0, true);
    std::uint8_t buf[9];
    std::fill(std::begin(buf), std::end(buf), 0x5A);
    const std::uint64_t t0 = f.bench().NowMs();
    EXPECT_EQ(StreamRead(f.hw(), f.rec(), 0x03, 0, buf, 9), tc.result);
    // One wait runs out on a stopped engine, not one per remaining transfer.
    EXPECT_LT(f.bench().NowMs() - t0, 2000u);
    // A transfer that did not complete leaves no entry, so a stop at the header gives one empty
    // frame: selected, then deselected.
    EXPECT_EQ(Frames(f.bench().WireLog(0)), tc.frames);
    for (int i = 0; i < 9; ++i) {
        // With stopAfter 2 the header and one receive complete, so bytes 0 to 3 hold 0x10 to 0x13
        // and byte 4 onwards keeps 0x5A.
        EXPECT_EQ(buf[i], i < tc.bytesRead ? 0x10 + i : 0x5A) << i;
    }
    f.Finish();
    f.ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamReadStopTest,
    ::testing::Values(StopCase{"AtTheHeader", 0, false, {""}, 0},
                      StopCase{"AfterOneReceive", 2, false, {"T:03 00 00 00|R4"}, 4},
                      StopCase{"AtTheLastReceive", 3, false, {"T:03 00 00 00|R4|R4"}, 8},
                      StopCase{"NotBeforeTheEnd", 4, true, {"T:03 00 00 00|R4|R4|R1"}, 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpiTransfer, StartWritesGoWithCountAndClearsSpareBits) {
    OpenFlash f(kW25X10, R"("registers":{"ctrlSpare":"0xC0"})");
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open(false));
    // SpiTransmit does not frame itself, so the test selects before it and deselects after it by
    // hand.
    SelectFlash(f.hw(), f.rec());
    std::uint8_t ctrl = 0;
    f.bench().ReadMEM(f.rec().window + 0xB04, 1, &ctrl);
    EXPECT_EQ(ctrl & 0xD0, 0xC0); // select keeps the spare bits
    const std::uint8_t op = 0x05;
    EXPECT_TRUE(SpiTransmit(f.hw(), f.rec(), &op, 1));
    f.bench().ReadMEM(f.rec().window + 0xB04, 1, &ctrl);
    // The start does not merge with the old register value, so the 0xC0 that select had kept is
    // gone once a transfer has run.
    EXPECT_EQ(ctrl & 0xD0, 0x00);
    DeselectFlash(f.hw(), f.rec());
    EXPECT_EQ(f.bench().SelectedChips(), 0u);
    f.Finish();
}

} // namespace
} // namespace nimbrel
