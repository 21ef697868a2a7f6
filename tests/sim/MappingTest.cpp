// Mapping register windows, and what register accesses see through good and bad addresses
// and on controllers that do not decode.

#include "SimTestSupport.h"

#include <gmock/gmock.h>

namespace nimbrel::sim::test {
namespace {

// Checks which addresses yield a register window, and what reads and writes through a handle see
// while the window is open, after it is closed, and while the device does not decode. Tests build
// a bench from JSON, get a handle from MapVeskIO, mostly through MapDevice, and compare register
// bytes with the bench's OpenMappings and BadAccesses counters. A read outside an open window
// gives 0xFF and raises BadAccesses; a device that does not decode also gives 0xFF but leaves that
// counter alone. MapDevice picks devices by their position in this list, so reordering the entries
// changes what is mapped.
constexpr char kMachine[] = R"({ "devices": [
    { "location": "03:00.0", "vendorId": "0xE1A5", "deviceId": "0xC512", "bar0": "0xFE10000C" },
    { "location": "04:00.0", "vendorId": "0xE1A5", "deviceId": "0xC511", "mapFails": true },
    { "location": "05:00.0", "vendorId": "0xE1A5", "deviceId": "0xC520", "bar0": 0 },
    { "location": "00:1f.2", "vendorId": "0x8086", "deviceId": "0xA102", "bar0": "0xFE200000" }
] })";

struct MapCase {
    const char* name;
    std::uint32_t address;
    std::uint32_t length;
    bool maps;
};

class Mapping : public ::testing::TestWithParam<MapCase> {};

TEST_P(Mapping, OnlyAControllerWindowMaps) {
    const auto& c = GetParam();
    auto bench = MakeBench(kMachine);
    const MappedAddress window = bench->MapVeskIO(c.address, c.length);
    EXPECT_EQ(window != 0, c.maps);
    // A refused request must leave nothing open, so the count is checked along with the handle.
    EXPECT_EQ(bench->OpenMappings(), c.maps ? 1u : 0u);
}

// BAR 0xFE10000C with bits 1 to 3 cleared is 0xFE100000, and adding 0x1000 gives 0xFE101000, the
// one start that maps, and only with length 4096. BarZero applies the same sum to the device whose
// BAR is 0.
INSTANTIATE_TEST_SUITE_P(
    Addresses, Mapping,
    ::testing::Values(MapCase{"BaseWithBitsOneToThreeCleared", 0xFE101000, 4096, true},
                      MapCase{"RawBarPlusWindowOffset", 0xFE10100C, 4096, false},
                      MapCase{"BarItself", 0xFE100000, 4096, false},
                      MapCase{"ShortLength", 0xFE101000, 4095, false},
                      MapCase{"LongLength", 0xFE101000, 8192, false},
                      MapCase{"NotAController", 0xFE201000, 4096, false},
                      MapCase{"NothingThere", 0x12345000, 4096, false},
                      MapCase{"BarZero", 0x00001000, 4096, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mapping, MapFailsRefusesTheWindow) {
    auto bench = MakeBench(kMachine);
    // Index 1 is the 04:00.0 entry with mapFails set; 0 is the handle value that means failure.
    EXPECT_EQ(MapDevice(*bench, 1), 0u);
    EXPECT_EQ(bench->OpenMappings(), 0u);
}

TEST(Mapping, HandlePlusOffsetReachesTheRegister) {
    auto bench = MakeBench(kMachine);
    const MappedAddress window = MapDevice(*bench, 0);
    ASSERT_NE(window, 0u);
    EXPECT_LE(window, 0xFFFFFFFFu) << "fits a 32-bit address";
    std::uint8_t cfg = 0;
    bench->ReadMEM(window + 0xB11, 1, &cfg);
    EXPECT_EQ(cfg, 0x0E);
    const std::uint8_t word[4] = {1, 2, 3, 4};
    bench->WriteMEM(window + 0xB00, 4, word);
    std::uint8_t back[4] = {};
    bench->ReadMEM(window + 0xB00, 4, back);
    EXPECT_THAT(back, ::testing::ElementsAre(1, 2, 3, 4));
    // A one-byte read at offset 2 of the word must return its third byte, so the register is
    // addressable by byte as well as by word.
    bench->ReadMEM(window + 0xB02, 1, back);
    EXPECT_EQ(back[0], 3);
    EXPECT_EQ(bench->BadAccesses(), 0u);
}

TEST(Mapping, UnmapReleasesAndTheOldHandleGoesDead) {
    auto bench = MakeBench(kMachine);
    const MappedAddress first = MapDevice(*bench, 0);
    // Mapping the same device twice gives two independent handles, which lets the test close one
    // and still read through the other.
    const MappedAddress second = MapDevice(*bench, 0);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(bench->OpenMappings(), 2u);
    bench->UnmapVeskIO(first, 4096);
    EXPECT_EQ(bench->OpenMappings(), 1u);

    std::uint8_t v = 0;
    // The closed handle reads 0xFF instead of the register's 0x0E, and the read counts as one bad
    // access.
    bench->ReadMEM(first + 0xB11, 1, &v);
    EXPECT_EQ(v, 0xFF);
    EXPECT_EQ(bench->BadAccesses(), 1u);
    bench->ReadMEM(second + 0xB11, 1, &v);
    EXPECT_EQ(v, 0x0E);

    bench->UnmapVeskIO(first, 4096); // twice
    EXPECT_EQ(bench->BadAccesses(), 2u);
    // An unmap must name the exact start of an open window. This one is counted as bad and leaves
    // the second window open, which the count of 1 below confirms.
    bench->UnmapVeskIO(second + 4, 4096); // not the window start
    EXPECT_EQ(bench->BadAccesses(), 3u);
    EXPECT_EQ(bench->OpenMappings(), 1u);
    bench->UnmapVeskIO(second, 4096);
    EXPECT_EQ(bench->OpenMappings(), 0u);
}

TEST(Mapping, BogusAddressesReadAllOnesAndAreCounted) {
    auto bench = MakeBench(kMachine);
    const MappedAddress window = MapDevice(*bench, 0);
    ASSERT_NE(window, 0u);
    // The values sit around the edges: just below the window, just past it, and at window + 4094,
    // where a four-byte access begins inside but runs two bytes over the end. The last value is
    // the highest address, where adding the length would wrap round.
    const MappedAddress bogus[] = {
        0, 1, 0x7FFFFFFF, window - 1, window + 4096, window + 4094, ~MappedAddress{0}};
    std::uint64_t expected = 0;
    for (MappedAddress address : bogus) {
        // Starts as zeros so that the 0xFF bytes can only have come from ReadMEM.
        std::uint8_t word[4] = {0, 0, 0, 0};
        bench->ReadMEM(address, 4, word);
        EXPECT_THAT(word, ::testing::Each(0xFF)) << std::hex << address;
        bench->WriteMEM(address, 4, word);
        // One read and one write for each address, so the seven addresses add up to 14.
        expected += 2;
        EXPECT_EQ(bench->BadAccesses(), expected);
    }
    std::uint8_t wide[8] = {};
    // The address is good in both calls: eight bytes are refused for their width and the null
    // buffer for having nowhere to put data. Each adds one to the count.
    bench->ReadMEM(window + 0xB00, 8, wide);
    bench->ReadMEM(window + 0xB00, 4, nullptr);
    EXPECT_EQ(bench->BadAccesses(), expected + 2);
}

struct DecodeCase {
    const char* name;
    // Extra JSON fields for the device, starting with a comma because OneController appends them
    // after deviceId.
    const char* extra;
};

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, ControllerThatDoesNotDecodeReadsAllOnes) {
    auto bench = MakeBench(OneController(GetParam().extra));
    // Wire expects a nonzero handle, so mapping has to succeed even though the device does not
    // decode yet.
    Wire wire(*bench);
    EXPECT_EQ(wire.Read8(kCfg), 0xFF);
    wire.Write8(kCfg, 0x00);
    wire.Write8(kGrant, 0x01);
    EXPECT_EQ(bench->OutstandingGrantRequests(), 0u) << "the write went nowhere";

    // Bring it up as the host's power-state step does.
    const std::uint8_t pm = bench->PCI_Read_BYTE(3, 0, 0, 0x34);
    // A capability pointer of 0 means there is no power-management block, as in MemoryOffNoPm, and
    // the step is skipped. Otherwise clearing the low two bits of the status register at pm + 4
    // selects D0.
    if (pm != 0) {
        const std::uint8_t pmcsr = bench->PCI_Read_BYTE(3, 0, 0, pm + 4);
        bench->PCI_Write_Byte(3, 0, 0, pm + 4, pmcsr & 0xFC);
    }
    // 0x06 sets memory decoding and bus mastering. The 0x04 of the MemoryOff case has only the
    // latter.
    bench->PCI_Write_Byte(3, 0, 0, 0x04, 0x06);
    // Still the default 0x0E, which shows that the 0x00 written earlier was dropped and not merely
    // delayed.
    EXPECT_EQ(wire.Read8(kCfg), 0x0E);
    EXPECT_EQ(bench->BadAccesses(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    States, Decoding,
    ::testing::Values(DecodeCase{"D3hot", R"(, "powerState": "D3hot")"},
                      DecodeCase{"D1", R"(, "powerState": "D1")"},
                      DecodeCase{"MemoryOff", R"(, "command": "0x04")"},
                      DecodeCase{"MemoryOffNoPm", R"(, "command": 0, "pmCapability": "noList")"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel::sim::test

namespace nimbrel::sim::test {
namespace {

TEST(Mapping, AHandleOfAClosedWindowStaysDeadWhenItsSlotIsUsedAgain) {
    auto bench = MakeBench(OneController(""));
    const MappedAddress first = MapDevice(*bench, 0);
    ASSERT_NE(first, 0u);
    bench->UnmapVeskIO(first, 4096);
    // Enough opens to come round the ring to the first window's slot again.
    MappedAddress again = 0;
    for (int i = 0; i < 5000; ++i) {
        again = MapDevice(*bench, 0);
        ASSERT_NE(again, 0u);
        // A slot may be reused, but its new handle must differ from the first one, or a stale
        // handle would reach someone else's window.
        ASSERT_NE(again, first);
        bench->UnmapVeskIO(again, 4096);
    }
    const MappedAddress open = MapDevice(*bench, 0);
    std::uint8_t v = 0;
    bench->ReadMEM(first + 0xB11, 1, &v);
    EXPECT_EQ(v, 0xFF);
    EXPECT_EQ(bench->BadAccesses(), 1u);
    // Reading through the live handle must not raise the count, so the single bad access belongs
    // to the stale read.
    bench->ReadMEM(open + 0xB11, 1, &v);
    EXPECT_EQ(bench->BadAccesses(), 1u);
    EXPECT_EQ(bench->OpenMappings(), 1u);
}

} // namespace
} // namespace nimbrel::sim::test
