/*
 * Drives the flash erase, program, verify, status clear and wait routines against a simulated part
 * described in a JSON string, and compares the commands the part received with exact expected
 * lists. A fixture is loaded and opened first, and logs are switched on only after that, so what
 * opening puts on the bus stays out of the lists. The expectations share one model of a write: one
 * status clear, then up to three attempts of erase, blank check, page programs and verify, where a
 * failed check starts the next attempt with a new erase.
 */
#include "flash/FlashOps.h"
#include "flash/FlashSetup.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

using test::CommandSummary;
using test::FramesWithoutStatusPolls;
using test::OpenFlash;
using test::Summarize;

using Erases = std::vector<std::pair<std::uint8_t, std::uint32_t>>;

// The step of 13 repeats every 256 bytes, so the page number i >> 8 is mixed in to make
// neighbouring 256-byte pages differ: byte 1 is 20, while byte 257 is 20 ^ 1 = 21. Two
// neighbouring pages swapped in the flash therefore fail the comparison.
std::vector<std::uint8_t> Pattern(std::uint32_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::uint8_t>((i * 13 + 7) ^ (i >> 8));
    }
    // An empty image has no byte 0 to set.
    if (n != 0) {
        v[0] = 0x00; // never equal to an erased byte, so a lost first program shows at once
    }
    return v;
}

// Full pages followed by the remainder, the lengths a sequential program run has to send: 300
// bytes at 32 give nine chunks of 32 and one of 12. A count of 0 gives an empty list. The page
// must be at least 1, because the loop advances by it.
std::vector<std::uint32_t> Chunks(std::uint32_t count, std::uint32_t page) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t done = 0; done < count; done += page) {
        v.push_back(std::min(page, count - done));
    }
    return v;
}

// Repeats a list end to end, for cases where whole attempts are repeated: two rounds of {256, 44}
// become {256, 44, 256, 44}.
template <typename T> std::vector<T> Times(int n, const std::vector<T>& v) {
    std::vector<T> out;
    for (int i = 0; i < n; ++i) {
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

// Expected sector erases in ascending order from address 0, one every 4096 bytes; n = 2 gives
// addresses 0 and 4096.
Erases Sectors(std::uint8_t op, std::uint32_t n) {
    Erases e;
    for (std::uint32_t k = 0; k < n; ++k) {
        e.emplace_back(op, k * 4096);
    }
    return e;
}

// One write scenario with what the part should see. The lists run over all attempts in order, so
// their lengths also fix the number of retries.
struct WriteCase {
    const char* name;
    std::string flash;
    std::uint32_t count;
    bool result;
    // Opcode and address of each erase command; a chip erase is listed with address 0.
    Erases erases;
    std::vector<std::uint32_t> chunks;
    // An attempt adds one read of count bytes for the blank check, and a second one for the verify
    // if the blank check passed.
    std::vector<std::uint32_t> reads;
    // Total of opcode 0x06: one for the status clear unless the part uses 0x50 there, one for each
    // erase command and one for each page program.
    int writeEnables;
};

class WriteImageTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteImageTest, ErasesProgramsAndVerifies) {
    const WriteCase& tc = GetParam();
    OpenFlash f(tc.flash);
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open());
    f.bench().SetCommandLog(0, true);
    const auto image = Pattern(tc.count);
    EXPECT_EQ(WriteFlashImage(f.hw(), f.device(), image.data(), tc.count), tc.result);
    CommandSummary s = Summarize(f.bench().FlashCommands(0));
    EXPECT_EQ(s.erases, tc.erases);
    EXPECT_EQ(s.programLengths, tc.chunks);
    EXPECT_EQ(s.readLengths, tc.reads);
    EXPECT_EQ(s.counts[0x06], tc.writeEnables);
    EXPECT_EQ(s.counts[0x01], 1); // one status clear, not one per attempt
    // A failed write leaves the part without the image, so the contents are compared only on
    // success. Bytes past the image are not looked at here.
    if (tc.result) {
        const auto& mem = f.bench().FlashMemory(0);
        EXPECT_TRUE(std::equal(image.begin(), image.end(), mem.begin()));
    }
    f.Finish();
    f.ExpectNothingHeld();
}

// A part found in the table: 128 KB, 256-byte pages, erased as a whole with opcode 0xC7.
constexpr const char* kW25X10 = R"({"part":"W25X10CL"})";
// An ID that matches no table row. Such a part is erased sector by sector with 0x20 and programmed
// in 256-byte pages.
constexpr const char* kUnlisted = R"({"id":"C2 20 15"})";

// The write enable counts are sums of status clear, erases and programs: 40000 bytes take 156 full
// pages and one of 64, so 1 + 1 + 157. The 25VF512A clears its status with 0x50, which leaves 1 +
// 1000. On an unlisted part 5000 bytes round up to two sectors, but a 256-byte image erases 16. An
// empty image still gets its status clear and chip erase, and passes without a read. A lost erase
// costs one more blank check and no program.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteImageTest,
    ::testing::Values(
        WriteCase{"Known40000",
                  kW25X10,
                  40000,
                  true,
                  {{0xC7, 0}},
                  Chunks(40000, 256),
                  {40000, 40000},
                  1 + 1 + 157},
        WriteCase{"ThirtyTwoBytePages",
                  R"({"part":"MX25L5121E"})",
                  300,
                  true,
                  {{0xC7, 0}},
                  Chunks(300, 32),
                  {300, 300},
                  1 + 1 + 10},
        WriteCase{"OneBytePagesWithEwsr",
                  R"({"part":"25VF512A"})",
                  1000,
                  true,
                  {{0x60, 0}},
                  Chunks(1000, 1),
                  {1000, 1000},
                  1 + 1000},
        WriteCase{"Unlisted256ClearsSixtyFourKB",
                  kUnlisted,
                  256,
                  true,
                  Sectors(0x20, 16),
                  {256},
                  {256, 256},
                  1 + 16 + 1},
        WriteCase{"Unlisted5000",
                  kUnlisted,
                  5000,
                  true,
                  Sectors(0x20, 2),
                  Chunks(5000, 256),
                  {5000, 5000},
                  1 + 2 + 20},
        WriteCase{"Unlisted4096",
                  kUnlisted,
                  4096,
                  true,
                  Sectors(0x20, 1),
                  Chunks(4096, 256),
                  {4096, 4096},
                  1 + 1 + 16},
        WriteCase{"EmptyImage", kW25X10, 0, true, {{0xC7, 0}}, {}, {}, 2},
        WriteCase{"ProtectedAtPowerUp",
                  R"({"part":"W25X10CL","protectedAtPowerUp":true})",
                  1000,
                  true,
                  {{0xC7, 0}},
                  Chunks(1000, 256),
                  {1000, 1000},
                  1 + 1 + 4},
        WriteCase{"VerifyFailsOnceThenPasses",
                  R"({"part":"W25X10CL","faults":{"failFirstPrograms":1}})",
                  1000,
                  true,
                  {{0xC7, 0}, {0xC7, 0}},
                  Times(2, Chunks(1000, 256)),
                  {1000, 1000, 1000, 1000},
                  1 + 2 + 8},
        WriteCase{"EraseFailsOnceThenPasses",
                  R"({"part":"W25X10CL","content":{"fill":"0x00"},"faults":{"failFirstErases":1}})",
                  1000,
                  true,
                  {{0xC7, 0}, {0xC7, 0}},
                  Chunks(1000, 256),
                  {1000, 1000, 1000},
                  1 + 2 + 4},
        WriteCase{
            "StuckBitNeverBlank",
            R"({"part":"W25X10CL","faults":{"stuckBits":[{"address":"0x10","mask":"0x01"}]}})",
            1000,
            false,
            Times(3, Erases{{0xC7, 0}}),
            {},
            {1000, 1000, 1000},
            1 + 3},
        WriteCase{"ProgramsAlwaysLost", R"({"part":"W25X10CL","faults":{"failFirstPrograms":100}})",
                  1000, false, Times(3, Erases{{0xC7, 0}}), Times(3, Chunks(1000, 256)),
                  Times(3, std::vector<std::uint32_t>{1000, 1000}), 1 + 3 + 12}),
    [](const auto& info) { return std::string(info.param.name); });

// The part starts filled with zeros, so a byte past the 256 written reads 0xFF only if the chip
// erase reached it.
TEST(WriteFlashImage, KnownPartErasesWholeChipBeyondImage) {
    OpenFlash f(R"({"part":"W25X10CL","content":{"fill":"0x00"}})");
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open());
    const auto image = Pattern(256);
    EXPECT_TRUE(WriteFlashImage(f.hw(), f.device(), image.data(), 256));
    const auto& mem = f.bench().FlashMemory(0);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), mem.begin()));
    EXPECT_TRUE(std::all_of(mem.begin() + 256, mem.end(), [](auto b) { return b == 0xFF; }));
    f.Finish();
}

struct ClearCase {
    const char* name;
    std::string flash;
    // In wire order: the enable opcode, then the status write opcode followed by its zero bytes.
    std::vector<std::string> frames;
};

class ClearStatusTest : public ::testing::TestWithParam<ClearCase> {};

TEST_P(ClearStatusTest, WritesZeroWithPartsOwnEnable) {
    OpenFlash f(GetParam().flash);
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open());
    f.bench().SetWireLog(0, true);
    ClearStatusRegister(f.hw(), f.device());
    // Status polls are dropped because their number depends on timing; what matters is that the
    // enable comes directly before the write.
    EXPECT_EQ(FramesWithoutStatusPolls(f.bench().WireLog(0)), GetParam().frames);
    // Bits 0 and 1 are the busy flag and the write enable latch, which say nothing about
    // protection, so only the six bits above them have to be zero.
    EXPECT_EQ(f.bench().FlashStatus(0) & 0xFC, 0);
    f.Finish();
}

// The four parts combine both choices: enable by 0x06 or by 0x50, and one or two zero bytes. The
// 25VF020B needs 0x50 and two bytes together.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClearStatusTest,
    ::testing::Values(
        ClearCase{"EnableWriteStatusPart",
                  R"({"part":"25VF512A","protectedAtPowerUp":true})",
                  {"T:50", "T:01 00"}},
        ClearCase{"TwoByteStatus",
                  R"({"part":"GD25Q21B","protectedAtPowerUp":true})",
                  {"T:06", "T:01 00 00"}},
        ClearCase{"Plain", R"({"part":"W25X10CL","protectedAtPowerUp":true})", {"T:06", "T:01 00"}},
        ClearCase{"TwoByteStatusWithEwsr", R"({"part":"25VF020B"})", {"T:50", "T:01 00 00"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An erase scenario without an image, so reads holds one blank check of the whole part for each
// attempt.
struct EraseCase {
    const char* name;
    std::string flash;
    bool result;
    Erases erases;
    std::vector<std::uint32_t> reads;
};

class EraseOnlyTest : public ::testing::TestWithParam<EraseCase> {};

TEST_P(EraseOnlyTest, ErasesAndChecksWholePart) {
    const EraseCase& tc = GetParam();
    OpenFlash f(tc.flash);
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open());
    f.bench().SetCommandLog(0, true);
    EXPECT_EQ(EraseFlashOnly(f.hw(), f.device()), tc.result);
    CommandSummary s = Summarize(f.bench().FlashCommands(0));
    EXPECT_EQ(s.erases, tc.erases);
    EXPECT_EQ(s.readLengths, tc.reads);
    EXPECT_EQ(s.counts[0x01], 1);
    EXPECT_TRUE(s.programLengths.empty());
    if (tc.result) {
        const auto& mem = f.bench().FlashMemory(0);
        EXPECT_TRUE(std::all_of(mem.begin(), mem.end(), [](auto b) { return b == 0xFF; }));
    }
    f.Finish();
    f.ExpectNothingHeld();
}

// Read lengths are part sizes in bytes: 131072 for 128 KB, and 524288 for the unlisted part, which
// takes 128 sectors of 4096. Two lost erases are the most that can still end in success, because
// the third attempt is the last. The stuck bit of NeverBlank sits in the final byte, 0x1FFFF, so a
// blank check that stopped short would miss it.
INSTANTIATE_TEST_SUITE_P(
    Cases, EraseOnlyTest,
    ::testing::Values(
        EraseCase{"KnownChipErase",
                  R"({"part":"W25X10CL","content":{"fill":"0x00"}})",
                  true,
                  {{0xC7, 0}},
                  {131072}},
        EraseCase{"KnownOtherOpcode",
                  R"({"part":"25VF512A","content":{"fill":"0x00"}})",
                  true,
                  {{0x60, 0}},
                  {65536}},
        EraseCase{"UnlistedSectorByLength",
                  R"({"id":"C2 20 15","content":{"fill":"0x00"}})",
                  true,
                  Sectors(0x20, 128),
                  {524288}},
        EraseCase{"RetriesAfterLostErases",
                  R"({"part":"W25X10CL","content":{"fill":"0x00"},"faults":{"failFirstErases":2}})",
                  true,
                  Times(3, Erases{{0xC7, 0}}),
                  {131072, 131072, 131072}},
        EraseCase{
            "NeverBlank",
            R"({"part":"W25X10CL","faults":{"stuckBits":[{"address":"0x1FFFF","mask":"0x80"}]}})",
            false,
            Times(3, Erases{{0xC7, 0}}),
            {131072, 131072, 131072}}),
    [](const auto& info) { return std::string(info.param.name); });

// A part that stays busy reads 0xFF; that must not pass as an erased flash.
TEST(StillBusyAfterErase, AttemptFailsWithoutBlankCheck) {
    OpenFlash f(R"({"part":"W25X10CL","content":{"fill":"0x00"},"faults":{"busyStuck":true}})", {},
                test::kSlowBus);
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open());
    // Both calls below log into the same list, so the empty read and program lists at the end hold
    // for the erase and the write alike: an attempt whose ready wait runs out goes no further.
    f.bench().SetCommandLog(0, true);
    EXPECT_FALSE(EraseFlashOnly(f.hw(), f.device()));
    const auto image = Pattern(300);
    EXPECT_FALSE(WriteFlashImage(f.hw(), f.device(), image.data(), 300));
    const CommandSummary s = Summarize(f.bench().FlashCommands(0));
    EXPECT_TRUE(s.readLengths.empty());
    EXPECT_TRUE(s.programLengths.empty());
    f.Finish();
    f.ExpectNothingHeld();
}

TEST(StillBusyAfterErase, SlowSectorEraseOnUnlistedPartFailsAttempt) {
    // 45 ms per sector against a 1000 ms limit passes; 2000 ms does not.
    OpenFlash f(R"({"id":"C2 20 15","timing":{"sectorEraseMs":2000}})", {}, test::kSlowBus);
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open());
    // On an unlisted part this size asks for 16 sector erases, each of which would outlast the
    // limit.
    const auto image = Pattern(256);
    EXPECT_FALSE(WriteFlashImage(f.hw(), f.device(), image.data(), 256));
    f.Finish();
}

// Allocator that refuses everything and notes what was asked for.
struct NoMemory {
    // A pointer, so that a copy of the allocator still records into the test's own vector, which
    // has to outlive the call.
    std::vector<std::uint32_t>* sizes;
    std::unique_ptr<std::uint8_t[]> operator()(std::uint32_t n) const {
        sizes->push_back(n);
        return nullptr;
    }
};

// Records each request and then really allocates, so the write takes its normal buffered path
// while the sizes are observed.
struct CountingAllocator {
    std::vector<std::uint32_t>* sizes;
    std::unique_ptr<std::uint8_t[]> operator()(std::uint32_t n) const {
        sizes->push_back(n);
        return AllocateFlashBuffer(n);
    }
};

// Refused buffers slow the write down but do not fail it: the blank check and the verify each ask
// for 300 bytes, get none, and fall back to 300 reads of one byte.
TEST(BufferShortage, WriteVerifiesByteByByte) {
    OpenFlash f(kW25X10);
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open());
    f.bench().SetCommandLog(0, true);
    const auto image = Pattern(300);
    std::vector<std::uint32_t> sizes;
    EXPECT_TRUE(WriteFlashImage(f.hw(), f.device(), image.data(), 300, NoMemory{&sizes}));
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{300, 300}));
    CommandSummary s = Summarize(f.bench().FlashCommands(0));
    EXPECT_EQ(s.readLengths, std::vector<std::uint32_t>(600, 1));
    // Lengths alone would accept one byte read 600 times, so the addresses must also run from 0 to
    // 299 twice, first for the blank check and then for the verify.
    std::vector<std::uint32_t> addresses;
    for (const auto& c : f.bench().FlashCommands(0)) {
        if (c.opcode == 0x03) {
            addresses.push_back(c.address);
        }
    }
    std::vector<std::uint32_t> want(300);
    std::iota(want.begin(), want.end(), 0u);
    want = Times(2, want);
    EXPECT_EQ(addresses, want);
    f.Finish();
}

TEST(BufferShortage, VerifyStopsAtFirstDifference) {
    OpenFlash f(R"({"part":"W25X10CL","faults":{"failFirstPrograms":1}})");
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open());
    f.bench().SetCommandLog(0, true);
    // The lost program leaves byte 0 at 0xFF where this image has 0x00, which is why the first
    // verify ends after a single read.
    const auto image = Pattern(300);
    std::vector<std::uint32_t> sizes;
    EXPECT_TRUE(WriteFlashImage(f.hw(), f.device(), image.data(), 300, NoMemory{&sizes}));
    // Blank 300, verify stops at byte 0, then blank 300 and verify 300.
    EXPECT_EQ(Summarize(f.bench().FlashCommands(0)).readLengths,
              std::vector<std::uint32_t>(300 + 1 + 300 + 300, 1));
    // One verify request for the whole write and one blank check request per attempt: a refused
    // verify buffer is not asked for again on the retry.
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{300, 300, 300}));
    f.Finish();
}

// Offset 0x0A is the eleventh byte, so each of the three attempts reads 11 single bytes and gives
// up, 33 reads in all.
TEST(BufferShortage, BlankCheckStopsAtFirstProgrammedByte) {
    OpenFlash f(R"({"part":"W25X10CL","faults":{"stuckBits":[{"address":"0x0A","mask":"0x04"}]}})");
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open());
    f.bench().SetCommandLog(0, true);
    std::vector<std::uint32_t> sizes;
    EXPECT_FALSE(EraseFlashOnly(f.hw(), f.device(), NoMemory{&sizes}));
    EXPECT_EQ(Summarize(f.bench().FlashCommands(0)).readLengths,
              std::vector<std::uint32_t>(3 * 11, 1));
    f.Finish();
}

// Two attempts make three requests of 700 bytes: the verify buffer is obtained once and kept for
// the retry, while each blank check asks for its own.
TEST(Buffers, VerifyBufferOnceBlankBufferPerAttempt) {
    OpenFlash f(R"({"part":"W25X10CL","faults":{"failFirstPrograms":1}})");
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open());
    const auto image = Pattern(700);
    std::vector<std::uint32_t> sizes;
    EXPECT_TRUE(WriteFlashImage(f.hw(), f.device(), image.data(), 700, CountingAllocator{&sizes}));
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{700, 700, 700}));
    f.Finish();
}

TEST(BlankCheck, CountZeroReadsNothing) {
    OpenFlash f(kW25X10);
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open());
    EXPECT_TRUE(BlankCheck(f.hw(), f.device(), 0));
    // Equality with a default BusCounters rules out bus access of any kind, not just flash reads.
    EXPECT_EQ(f.bench().Counters(), sim::BusCounters{});
    f.Finish();
}

TEST(BlankCheck, StuckEngineIsNotBlank) {
    // Every receive fails, so no byte is ever read; that must not pass as erased.
    OpenFlash f(R"({"part":"W25X10CL"})", R"("transfer":"stuck")", test::kSlowBus);
    ASSERT_TRUE(f.Loaded());
    // Opened without detection, since no ID can be received through a stuck engine. The part is
    // filled in by hand below.
    ASSERT_TRUE(f.Open(false));
    // Row 26 is the W25X10CL, the same part the bench holds.
    f.device().part = kFlashParts[26];
    f.device().known = true;
    EXPECT_FALSE(BlankCheck(f.hw(), f.device(), 4));
    f.Finish();
}

// One wait on the status register and the bench time it may take. The limit goes to WaitReady;
// rows that wait for the latch leave it at 0.
struct WaitCase {
    const char* name;
    std::string flash;
    bool eraseFirst; // start a chip erase before waiting
    bool waitLatch;  // WaitWriteEnabled instead of WaitReady
    std::uint16_t limit;
    bool result;
    // Both ends are allowed. A timeout lands just past its limit, for example 51 to 53 ms for a
    // limit of 50.
    std::uint64_t minMs, maxMs;
};

class StatusWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(StatusWaitTest, EndsOnBitOrLimit) {
    const WaitCase& tc = GetParam();
    OpenFlash f(tc.flash);
    ASSERT_TRUE(f.Loaded());
    ASSERT_TRUE(f.Open());
    // Sent in both modes: it sets the latch that WaitWriteEnabled looks for, and a flash ignores a
    // chip erase that has no write enable before it.
    IssueOpcode(f.hw(), f.rec(), 0x06);
    if (tc.eraseFirst) {
        IssueOpcode(f.hw(), f.rec(), 0xC7);
    }
    // Taken once the opcodes are out, so only the wait itself is timed.
    const std::uint64_t t0 = f.bench().NowMs();
    const bool r = tc.waitLatch ? WaitWriteEnabled(f.hw(), f.device())
                                : WaitReady(f.hw(), f.device(), tc.limit);
    const std::uint64_t took = f.bench().NowMs() - t0;
    EXPECT_EQ(r, tc.result);
    EXPECT_GE(took, tc.minMs);
    EXPECT_LE(took, tc.maxMs);
    f.Finish();
}

// LatchNeverSets shows that WaitWriteEnabled brings its own limit of 1000 ms. The chip erase lasts
// 128 * 4 = 512 ms, which fits a limit of 1000 and overruns one of 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusWaitTest,
    ::testing::Values(
        WaitCase{"LatchSet", R"({"part":"W25X10CL"})", false, true, 0, true, 0, 1},
        WaitCase{"LatchNeverSets", R"({"part":"W25X10CL","faults":{"latchNeverSets":true}})", false,
                 true, 0, false, 1001, 1003},
        WaitCase{"ReadyAtOnce", R"({"part":"W25X10CL"})", false, false, 50, true, 0, 1},
        // 128 KB at 4 ms/KB.
        WaitCase{"ChipEraseDone", R"({"part":"W25X10CL"})", true, false, 1000, true, 500, 520},
        WaitCase{"ChipEraseOutlastsLimit", R"({"part":"W25X10CL"})", true, false, 50, false, 51,
                 53},
        WaitCase{"BusyStuck", R"({"part":"W25X10CL","faults":{"busyStuck":true}})", true, false,
                 200, false, 201, 203}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel
