// Register bits of the controller's SPI engine: grant, transfer status, chip select, spare bits.

#include "SimTestSupport.h"

#include <gmock/gmock.h>

namespace nimbrel::sim::test {
namespace {

using ::testing::ElementsAre;

// Drives the SPI engine one register access at a time and checks the bits a host would see:
// request and grant, the GO bit of a transfer, chip select, and spare bits. The parameterised
// tests put a JSON setting into the bench, then poll a register through Wire and compare how many
// reads pass before a bit changes. Polling itself moves the simulated engine on, so adding or
// removing a register read in these tests changes their results. The later tests attach a flash
// chip and judge by its ID bytes, status or logs whether a transfer reached it.
struct GrantCase {
    const char* name;
    // Inserted as the raw JSON value of the grant field, so the word "never" carries its own
    // quotes.
    const char* grant;
    std::vector<std::string> polls; // per request: GRANTED bit of each of four reads
};

class Grant : public ::testing::TestWithParam<GrantCase> {};

TEST_P(Grant, ComesAsConfigured) {
    const auto& c = GetParam();
    auto bench = MakeBench(OneController(std::string(", \"grant\": ") + c.grant));
    Wire wire(*bench);
    for (std::size_t r = 0; r < c.polls.size(); ++r) {
        EXPECT_EQ(wire.Read8(kGrant) & 0x02, 0) << "no grant before a request";
        // This read comes before the request bit is set, so it does not use up any of the
        // configured polls.
        wire.Write8(kGrant, static_cast<std::uint8_t>(wire.Read8(kGrant) | 0x01));
        EXPECT_EQ(bench->OutstandingGrantRequests(), 1u);
        std::string seen;
        for (int p = 0; p < 4; ++p) {
            // With afterPolls 2 the first two reads show 0 and the next two show 1, giving 0011.
            // Each new request starts the count again.
            seen += (wire.Read8(kGrant) & 0x02) ? '1' : '0';
        }
        EXPECT_EQ(seen, c.polls[r]) << "request " << r + 1;
        // Dropping the request must also take the grant away, which the mask 0x03 below checks for
        // both bits.
        wire.Write8(kGrant, static_cast<std::uint8_t>(wire.Read8(kGrant) & ~0x01));
        EXPECT_EQ(bench->OutstandingGrantRequests(), 0u);
        EXPECT_EQ(wire.Read8(kGrant) & 0x03, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Grant,
    ::testing::Values(
        GrantCase{"AtOnce", "{}", {"1111", "1111"}},
        GrantCase{"AfterTwoPolls", R"({"afterPolls": 2})", {"0011", "0011"}},
        GrantCase{"FromSecondRequest",
                  R"({"afterPolls": 1, "fromRequest": 2})",
                  {"0000", "0111", "0111"}},
        GrantCase{"FromThirdRequest", R"({"fromRequest": "0x3"})", {"0000", "0000", "1111"}},
        GrantCase{"Never", R"("never")", {"0000", "0000", "0000"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SpiEngine, RepeatedRequestWriteIsNotANewRequest) {
    auto bench = MakeBench(OneController(R"(, "grant": {"afterPolls": 2})"));
    Wire wire(*bench);
    wire.Write8(kGrant, 0x01);
    EXPECT_EQ(wire.Read8(kGrant), 0x01);
    // The first poll is already used. If this write restarted the count, the read of 0x03 below
    // would be only the second poll and would still show 0x01.
    wire.Write8(kGrant, 0x03); // GRANTED is read-only; REQUEST already set
    EXPECT_EQ(wire.Read8(kGrant), 0x01);
    EXPECT_EQ(wire.Read8(kGrant), 0x03);
}

struct GoCase {
    const char* name;
    const char* transfer;
    int busyReads; // -1: never idle
};

class TransferStatus : public ::testing::TestWithParam<GoCase> {};

TEST_P(TransferStatus, GoClearsAsConfigured) {
    const auto& c = GetParam();
    auto bench = MakeBench(
        WithFlash(R"({"part": "W25X10CL"})", std::string(", \"transfer\": ") + c.transfer));
    Wire wire(*bench);
    // A known pattern, so that a transfer that never finishes can be told from one that received
    // 0xFF.
    wire.Write32(kData, 0xA5A5A5A5);
    wire.Select();
    wire.Write8(kCtrl, 0x21); // receive one byte
    int busy = 0;
    // The limit of 100 lets the stuck cases end. With idleAfterPolls 3, three reads see GO set and
    // the fourth sees it clear, so busy is 3.
    while (busy < 100 && (wire.Read8(kCtrl) & 0x20)) {
        ++busy;
    }
    EXPECT_EQ(busy, c.busyReads < 0 ? 100 : c.busyReads);
    // No command was sent in this frame, so the chip drives nothing and the received byte is 0xFF.
    EXPECT_EQ(wire.Read8(kData), c.busyReads < 0 ? 0xA5 : 0xFF)
        << "a stuck engine leaves SPI_DATA as it was";
}

INSTANTIATE_TEST_SUITE_P(Settings, TransferStatus,
                         ::testing::Values(GoCase{"AtOnce", "{}", 0},
                                           GoCase{"AfterThree", R"({"idleAfterPolls": 3})", 3},
                                           GoCase{"Stuck", R"("stuck")", -1},
                                           GoCase{"StoppedAtOnce", R"({"stopAfterTransfers": 0})",
                                                  -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpiEngine, StopsAfterItsTransfersAcrossChipSelects) {
    auto bench =
        MakeBench(WithFlash(R"({"part": "W25X10CL"})",
                            R"(, "transfer": {"idleAfterPolls": 1, "stopAfterTransfers": 3})"));
    Wire wire(*bench);
    std::string done;
    for (int t = 0; t < 5; ++t) {
        // Raises chip select after two transfers to show that the count of three carries on. If it
        // restarted here, the last three transfers would all finish and the result would be 11111.
        if (t == 2) {
            wire.Deselect();
        }
        wire.Select();
        wire.Write8(kCtrl, 0x21);
        int polls = 0;
        // One busy read is normal with idleAfterPolls 1; reaching 10 means that the engine has
        // stopped.
        while (polls < 10 && (wire.Read8(kCtrl) & 0x20)) {
            ++polls;
        }
        done += polls < 10 ? '1' : '0';
    }
    EXPECT_EQ(done, "11100");
}

TEST(SpiEngine, GoWhileATransferRunsIsIgnored) {
    auto bench =
        MakeBench(WithFlash(R"({"part": "W25X10CL"})", R"(, "transfer": {"idleAfterPolls": 2})"));
    Wire wire(*bench);
    wire.Select();
    wire.Write32(kData, 0x9F);
    // 0x29 is GO (0x20), WRITE (0x08) and a count of 1, which sends the ID opcode 0x9F from the
    // data register.
    wire.Write8(kCtrl, 0x29);
    wire.Write8(kCtrl, 0x23); // too early
    EXPECT_EQ(wire.Read32(kData), 0x9Fu);
    while (wire.Read8(kCtrl) & 0x20) {
    }
    wire.Write8(kCtrl, 0x23);
    while (wire.Read8(kCtrl) & 0x20) {
    }
    // The ID bytes EF, 30, 11 arrive lowest byte first. They start at EF because the ignored GO
    // took none of them from the chip.
    EXPECT_EQ(wire.Read32(kData), 0x001130EFu);
}

TEST(SpiEngine, SpareBitsAndConfigurationReadBack) {
    auto bench = MakeBench(OneController(
        R"(, "registers": {"spiCfg": "0x3F", "ctrlSpare": "0xC0", "grantSpare": "0xFC"})"));
    Wire wire(*bench);
    EXPECT_EQ(wire.Read8(kCfg), 0x3F);
    EXPECT_EQ(wire.Read8(kCtrl), 0xD0) << "spare bits and CS_HIGH";
    EXPECT_EQ(wire.Read8(kGrant), 0xFC);
    // Clears bits 1 to 3 and keeps the others: 0x3F becomes 0x31.
    wire.Write8(kCfg, static_cast<std::uint8_t>(wire.Read8(kCfg) & 0xF1));
    EXPECT_EQ(wire.Read8(kCfg), 0x31);
    // 0x5F leaves GO (0x20) clear, so the write changes bits without starting a transfer. Spare
    // bit 0x40 stays set and 0x80 is cleared.
    wire.Write8(kCtrl, 0x5F);
    EXPECT_EQ(wire.Read8(kCtrl), 0x5F);
    wire.Write8(kGrant, 0xA9);
    // 0xA9 includes the request bit, and the default grant comes at once, so GRANTED (0x02) is
    // added and the register reads 0xAB.
    EXPECT_EQ(wire.Read8(kGrant), 0xAB);
}

TEST(SpiEngine, DefaultRegisters) {
    auto bench = MakeBench(OneController(""));
    Wire wire(*bench);
    EXPECT_EQ(wire.Read8(kCfg), 0x0E);
    EXPECT_EQ(wire.Read8(kCtrl), 0x10);
    EXPECT_EQ(wire.Read8(kGrant), 0x00);
    EXPECT_EQ(wire.Read8(0x000), 0x00) << "other offsets of the window";
}

TEST(SpiEngine, ChipSelectEdgesFrameTheWire) {
    auto bench = MakeBench(WithFlash(R"({"part": "W25X10CL"})"));
    Wire wire(*bench);
    bench->SetWireLog(0, true);
    wire.Select();
    EXPECT_EQ(bench->SelectedChips(), 1u);
    wire.Transmit({0x9F});
    EXPECT_THAT(wire.Receive(3), ElementsAre(0xEF, 0x30, 0x11));
    wire.Deselect();
    EXPECT_EQ(bench->SelectedChips(), 0u);
    using K = WireEvent::Kind;
    // The log keeps edges and data in wire order, with the three received bytes as one event
    // because they fit in a single transfer.
    EXPECT_THAT(bench->WireLog(0),
                ElementsAre(WireEvent{K::Select, {}}, WireEvent{K::Transmit, {0x9F}},
                            WireEvent{K::Receive, {0xEF, 0x30, 0x11}}, WireEvent{K::Deselect, {}}));
    bench->ClearFlashLogs(0);
    EXPECT_TRUE(bench->WireLog(0).empty());
    // Clearing the log does not turn logging off, so it is switched off here before the next frame
    // is sent.
    bench->SetWireLog(0, false);
    wire.Frame({0x05}, 1);
    EXPECT_TRUE(bench->WireLog(0).empty());
}

TEST(SpiEngine, TransferWithChipDeselectedReachesNoFlash) {
    auto bench = MakeBench(WithFlash(R"({"part": "W25X10CL"})"));
    bench->SetCommandLog(0, true);
    Wire wire(*bench);
    wire.Write32(kData, 0x06);
    wire.Write8(kCtrl, 0x39); // GO, WRITE, CS_HIGH, one byte
    // 0x31 receives one byte with chip select still high. No chip answers, so the data register
    // fills with 0xFF.
    wire.Write8(kCtrl, 0x31);
    EXPECT_EQ(wire.Read8(kData), 0xFF);
    EXPECT_TRUE(bench->FlashCommands(0).empty());
    // Had the 0x06 arrived, the write-enable bit would be set and the status would be 0x02.
    EXPECT_EQ(bench->FlashStatus(0), 0x00);
}

TEST(SpiEngine, SelectAndTransferInOneWrite) {
    auto bench = MakeBench(WithFlash(R"({"part": "W25X10CL"})"));
    Wire wire(*bench);
    wire.Write32(kData, 0x06);
    // The same write clears CS_HIGH and sets GO, so the select must take effect before the byte is
    // sent, or the chip would miss the opcode.
    wire.Write8(kCtrl, 0x29); // CS falls and the byte goes out
    // Ending the frame completes the write-enable command, so the status is checked only after
    // this.
    wire.Deselect();
    EXPECT_EQ(bench->FlashStatus(0), 0x02);
}

} // namespace
} // namespace nimbrel::sim::test
