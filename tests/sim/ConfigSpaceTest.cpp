// PCI configuration spaces of bench devices: identification, header, BAR, capability lists,
// power states, write rules, version bytes and device information.

#include "SimTestSupport.h"

#include <gmock/gmock.h>

#include <set>

namespace nimbrel::sim::test {
namespace {

using ::testing::ElementsAre;

// Builds benches from JSON and checks what their PCI functions show through byte-wide
// configuration reads and writes. Most tests share this machine of four functions, whose order
// here is the index that ConfigByte, Bar0Of and Devices take; the others build a single controller
// with the option under test. Small helpers assemble words, walk the capability list and find the
// power management entry, so the tests see the space as a driver would. The version tests also
// write a flash image to a scratch folder first, because the reported bytes come from its content.
constexpr char kMachine[] = R"({ "devices": [
    { "location": "03:00.0", "vendorId": "0xE1A5", "deviceId": "0xC512",
      "subsystemVendorId": "0xD3C0", "subsystemId": "0xB7E4", "revision": "0x01",
      "multiFunction": true, "configVersion": "11 22 33 44 55 66 77 88" },
    { "location": "03:00.1", "vendorId": 57765, "deviceId": "0xC520", "bar0": "0xFE50000C",
      "command": "0x02", "instanceId": "PCI\\CUSTOM\\1" },
    { "location": "00:1f.2", "vendorId": "0x8086", "deviceId": "0xA102" },
    { "location": "a0:1F.7", "vendorId": "0x10EC", "deviceId": "0x8168" }
] })";

// Configuration space is little-endian, so the byte at the higher offset becomes the high half:
// 0xA5 at 0 and 0xE1 at 1 give 0xE1A5.
std::uint16_t Word(Bench& bench, int bus, int device, int function, int offset) {
    return static_cast<std::uint16_t>(
        bench.PCI_Read_BYTE(bus, device, function, offset) |
        (bench.PCI_Read_BYTE(bus, device, function, offset + 1) << 8));
}

TEST(ConfigSpace, IdentificationAndHeader) {
    auto bench = MakeBench(kMachine);
    EXPECT_EQ(Word(*bench, 3, 0, 0, 0x00), 0xE1A5);
    EXPECT_EQ(Word(*bench, 3, 0, 0, 0x02), 0xC512);
    // The machine gives no command value for this function, so 0x0006 is the default; function 1
    // below overrides it with 0x02.
    EXPECT_EQ(Word(*bench, 3, 0, 0, 0x04), 0x0006);
    EXPECT_EQ(bench->PCI_Read_BYTE(3, 0, 0, 0x08), 0x01);
    EXPECT_EQ(bench->PCI_Read_BYTE(3, 0, 0, 0x0E), 0x80);
    EXPECT_EQ(Word(*bench, 3, 0, 0, 0x2C), 0xD3C0);
    EXPECT_EQ(Word(*bench, 3, 0, 0, 0x2E), 0xB7E4);
    EXPECT_EQ(bench->PCI_Read_BYTE(3, 0, 1, 0x0E), 0x00);
    EXPECT_EQ(bench->PCI_Read_BYTE(3, 0, 1, 0x04), 0x02);
    EXPECT_EQ(Word(*bench, 0, 0x1F, 2, 0x00), 0x8086);
    EXPECT_EQ(Word(*bench, 0, 0x1F, 2, 0x02), 0xA102);
    EXPECT_EQ(Word(*bench, 0xA0, 0x1F, 7, 0x00), 0x10EC);
    // The configured version string lands at 0xF0 to 0xF7 in written order, 0x11 first. Function 1
    // has no version string and reads zeros there.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(bench->PCI_Read_BYTE(3, 0, 0, 0xF0 + i), 0x11 * (i + 1));
        EXPECT_EQ(bench->PCI_Read_BYTE(3, 0, 1, 0xF0 + i), 0x00);
    }
}

TEST(ConfigSpace, OnlyTheLowByteOfEachArgumentCounts) {
    auto bench = MakeBench(kMachine);
    // Cut to their low bytes, the arguments mean 03:00.0 offset 0x02, which holds the low byte of
    // device ID 0xC512.
    EXPECT_EQ(bench->PCI_Read_BYTE(0x1203, 0x7700, 0xAB00, 0x5502), 0x12);
    // The value is cut as well: 0x1200 writes 0x00 to the command byte at 0x04. Had any of the
    // location arguments been taken whole, the byte would still read 0x06.
    bench->PCI_Write_Byte(0x103, 0x100, 0x100, 0x104, 0x1200);
    EXPECT_EQ(bench->ConfigByte(0, 0x04), 0x00);
}

TEST(ConfigSpace, AbsentFunctionsReadAllOnesAndIgnoreWrites) {
    auto bench = MakeBench(kMachine);
    // Device 32 and function 8 fit in a byte but not in their PCI fields of five and three bits.
    // They have to count as absent; masking them to the field width would reach the existing
    // 03:00.0.
    const int absent[][3] = {{3, 0, 2},       {3, 1, 0},  {0, 0, 0},
                             {0xFF, 0x1F, 7}, {3, 32, 0}, {3, 0, 8}};
    for (const auto& at : absent) {
        for (int offset : {0x00, 0x02, 0x0E, 0x34, 0xFF}) {
            EXPECT_EQ(bench->PCI_Read_BYTE(at[0], at[1], at[2], offset), 0xFF)
                << at[0] << ":" << at[1] << "." << at[2] << " @" << offset;
        }
        bench->PCI_Write_Byte(at[0], at[1], at[2], 0x04, 0);
    }
    // The loop wrote 0 to the command byte of each absent address. An address that folded onto
    // 03:00.0 would have cleared this 0x06.
    EXPECT_EQ(bench->PCI_Read_BYTE(3, 0, 0, 0x04), 0x06);
}

// A configured BAR keeps its low flag bits, here the 0xC in 0xFE50000C. The three functions
// without one get nonzero bases on 4 KB boundaries, and the set ends with four entries only if no
// base repeats.
TEST(ConfigSpace, Bar0IsKeptOrChosenDistinctAndAligned) {
    auto bench = MakeBench(kMachine);
    EXPECT_EQ(Bar0Of(*bench, 1), 0xFE50000Cu);
    std::set<std::uint32_t> bars;
    for (std::size_t d : {0u, 2u, 3u}) {
        const std::uint32_t bar = Bar0Of(*bench, d);
        EXPECT_NE(bar, 0u);
        EXPECT_EQ(bar & 0xFFF, 0u);
        bars.insert(bar);
    }
    bars.insert(Bar0Of(*bench, 1));
    EXPECT_EQ(bars.size(), 4u);
}

// Walks the capability list as a driver does, at most 48 steps.
std::vector<std::uint8_t> CapabilityIds(Bench& bench) {
    std::vector<std::uint8_t> ids;
    std::uint8_t p = bench.PCI_Read_BYTE(3, 0, 0, 0x34);
    // A next pointer of 0 ends the list. The step limit ends a looping one: 192 bytes follow the
    // 64-byte header, room for 48 entries of 4 bytes, so a longer walk must have come back to an
    // entry.
    while (p != 0 && ids.size() < 48) {
        ids.push_back(bench.PCI_Read_BYTE(3, 0, 0, p));
        p = bench.PCI_Read_BYTE(3, 0, 0, p + 1);
    }
    return ids;
}

struct CapabilityCase {
    const char* kind;
    std::vector<std::uint8_t> ids;
    bool loops;
};

class CapabilityLists : public ::testing::TestWithParam<CapabilityCase> {};

// For a looping list the exact IDs are left open; it has to use up all 48 steps without showing ID
// 0x01, so a search for power management fails there too. Other shapes must match ID for ID.
TEST_P(CapabilityLists, HaveTheRequestedShape) {
    const auto& c = GetParam();
    auto bench = MakeBench(OneController(std::string(", \"pmCapability\": \"") + c.kind + "\""));
    const auto ids = CapabilityIds(*bench);
    if (c.loops) {
        ASSERT_EQ(ids.size(), 48u);
        EXPECT_EQ(std::count(ids.begin(), ids.end(), 0x01), 0);
    } else {
        EXPECT_EQ(ids, c.ids);
    }
    // The status bit has to agree with the list. A loop has no expected IDs in its case but still
    // counts as a list, hence the second condition.
    const bool list = !c.ids.empty() || c.loops;
    EXPECT_EQ((bench->ConfigByte(0, 0x06) & 0x10) != 0, list) << "status: capability list";
}

INSTANTIATE_TEST_SUITE_P(Kinds, CapabilityLists,
                         ::testing::Values(CapabilityCase{"first", {0x01, 0x05, 0x10}, false},
                                           CapabilityCase{"second", {0x05, 0x01, 0x10}, false},
                                           CapabilityCase{"none", {0x05, 0x10}, false},
                                           CapabilityCase{"noList", {}, false},
                                           CapabilityCase{"loop", {}, true}));

// Returns the offset of the capability with ID 0x01. The bench must have that entry, since nothing
// else stops the walk: it suits the kinds first and second, not none, noList or loop.
std::uint8_t PmAt(Bench& bench) {
    std::uint8_t p = bench.PCI_Read_BYTE(3, 0, 0, 0x34);
    while (bench.PCI_Read_BYTE(3, 0, 0, p) != 0x01) {
        p = bench.PCI_Read_BYTE(3, 0, 0, p + 1);
    }
    return p;
}

struct PowerCase {
    const char* state;
    const char* pmCapability;
    std::uint8_t pmcsr;
};

class PowerStates : public ::testing::TestWithParam<PowerCase> {};

// The low two bits of the byte at capability offset + 4 carry the power state and the rest comes
// from the configured pmcsr: 0xF8 with D2 reads 0xFA. Mixing first and second shows that the
// result does not depend on where the entry sits in the list.
TEST_P(PowerStates, ShowInTheControlStatusByte) {
    const auto& c = GetParam();
    auto bench = MakeBench(OneController(std::string(", \"powerState\": \"") + c.state +
                                         "\", \"pmCapability\": \"" + c.pmCapability +
                                         "\", \"pmcsr\": \"0xF8\""));
    const std::uint8_t pm = PmAt(*bench);
    EXPECT_EQ(bench->PCI_Read_BYTE(3, 0, 0, pm + 4), c.pmcsr);
}

INSTANTIATE_TEST_SUITE_P(States, PowerStates,
                         ::testing::Values(PowerCase{"D0", "first", 0xF8},
                                           PowerCase{"D1", "second", 0xF9},
                                           PowerCase{"D2", "first", 0xFA},
                                           PowerCase{"D3hot", "second", 0xFB}));

TEST(ConfigSpace, WritesReachOnlyWritableBits) {
    auto bench = MakeBench(OneController(R"(, "powerState": "D3hot")"));
    const std::uint8_t pm = PmAt(*bench);
    EXPECT_EQ(bench->PCI_Read_BYTE(3, 0, 0, pm + 4), 0x0B);
    // From 0x0B this gives 0x08: the two state bits take the written zeros, bit 3 stays set and
    // the high nibble is not accepted.
    bench->PCI_Write_Byte(3, 0, 0, pm + 4, 0xF0); // power state bits only
    EXPECT_EQ(bench->PCI_Read_BYTE(3, 0, 0, pm + 4), 0x08);
    bench->PCI_Write_Byte(3, 0, 0, pm + 4, 0x02);
    EXPECT_EQ(bench->PCI_Read_BYTE(3, 0, 0, pm + 4), 0x0A);
    bench->PCI_Write_Byte(3, 0, 0, 0x04, 0x07);
    EXPECT_EQ(bench->PCI_Read_BYTE(3, 0, 0, 0x04), 0x07);

    // Writing the complement flips every bit of the byte, so a single writable bit would show as a
    // difference.
    const std::uint8_t readOnly[] = {0x00, 0x02, 0x08, 0x0E, 0x10, 0x13, 0x2C, 0x34, 0xF0, 0xF7};
    for (std::uint8_t offset : readOnly) {
        const std::uint8_t before = bench->ConfigByte(0, offset);
        bench->PCI_Write_Byte(3, 0, 0, offset, static_cast<std::uint8_t>(~before));
        EXPECT_EQ(bench->ConfigByte(0, offset), before) << int(offset);
    }
}

// A flash image whose directory points at a version: region A offset at 0x240, B at 0x250.
std::vector<std::uint8_t> Image(std::uint32_t regionA, std::uint32_t regionB, std::uint32_t size) {
    std::vector<std::uint8_t> image(size, 0xFF);
    // Both offsets are stored little-endian: 0x10000 becomes 00 00 01 00. The image must reach
    // past 0x253, the last byte written here.
    for (int i = 0; i < 4; ++i) {
        image[0x240 + i] = static_cast<std::uint8_t>(regionA >> (8 * i));
        image[0x250 + i] = static_cast<std::uint8_t>(regionB >> (8 * i));
    }
    return image;
}

// One flash image and the version bytes expected from it. versionAt is where the test plants the
// version in the image, which need not be where the directory leads.
struct VersionCase {
    const char* name;
    const char* part;
    std::vector<std::uint8_t> image;
    std::uint32_t versionAt;
    std::vector<std::uint8_t> expected;
};

class FromFlashVersion : public ::testing::TestWithParam<VersionCase> {};

// Plants six version bytes in a copy of the image, saves it and reads 0xF0 to 0xF7 back. The file
// has to be on disk before the bench is made, because the configuration names it as flash content.
TEST_P(FromFlashVersion, ReportsWhatTheReadoutWouldFind) {
    const auto& c = GetParam();
    TempDir dir;
    auto image = c.image;
    const std::uint8_t version[] = {0x12, 0x34, 0x56, 0x00, 0x01, 0x02};
    for (std::size_t i = 0; i < 6 && c.versionAt + i < image.size(); ++i) {
        image[c.versionAt + i] = version[i];
    }
    WriteBytes(dir / "fw.bin", image);
    auto bench =
        MakeBench(WithFlash(std::string(R"({"content": {"file": "fw.bin"}, )") + c.part + "}",
                            R"(, "configVersion": "fromFlash")"),
                  dir.Path());
    std::vector<std::uint8_t> reported;
    for (int i = 0; i < 8; ++i) {
        reported.push_back(bench->PCI_Read_BYTE(3, 0, 0, 0xF0 + i));
    }
    EXPECT_EQ(reported, c.expected);
}

const std::vector<std::uint8_t> kVersionBytes = {0x12, 0x34, 0x56, 0x00, 0x01, 0x02, 0, 0};
const std::vector<std::uint8_t> kNoVersion(8, 0);

// The version is looked up 0x10 past the larger region offset, so 0x2000 and 0x10000 lead to
// 0x10010. An offset of 0 or 0xFFFFFFFF is no region. 0x7FFFC + 0x10 = 0x8000C lies past 512 KB
// and gives zeros. For the unlisted part 0x30010 is inside the 512 KB read, and modulo the real
// 0x20000 it falls on 0x10010.
INSTANTIATE_TEST_SUITE_P(
    Images, FromFlashVersion,
    ::testing::Values(VersionCase{"LargerRegionWins", R"("part": "W25X10CL")",
                                  Image(0x2000, 0x10000, 0x20000), 0x10010, kVersionBytes},
                      VersionCase{"RegionBAbsent", R"("part": "W25X10CL")",
                                  Image(0x10000, 0, 0x20000), 0x10010, kVersionBytes},
                      VersionCase{"ErasedDirectory", R"("part": "W25X10CL")",
                                  Image(0xFFFFFFFF, 0, 0x20000), 0x10010, kNoVersion},
                      VersionCase{"PastTheWorkArea", R"("part": "W25X10CL")",
                                  Image(0x7FFFC, 0, 0x20000), 0, kNoVersion},
                      // 64 KB read, zeros beyond: six zero bytes.
                      VersionCase{"PastA64KPart", R"("part": "W25X05CL")",
                                  Image(0x20000, 0, 0x10000), 0, kNoVersion},
                      // An unlisted part is read as 512 KB, wrapping over its real 128 KB.
                      VersionCase{"UnlistedPartWraps", R"("id": "C2 20 15", "sizeKB": 128)",
                                  Image(0x30000, 0, 0x20000), 0x10010, kVersionBytes},
                      VersionCase{"NoAnswer", R"("part": "W25X10CL", "faults": {"noAnswer": true})",
                                  Image(0x10000, 0, 0x20000), 0x10010, kNoVersion}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigSpace, DeviceInformation) {
    auto bench = MakeBench(kMachine);
    const auto& devices = bench->Devices();
    ASSERT_EQ(devices.size(), 4u);
    // SUBSYS holds the subsystem ID before its vendor, the reverse of their order in configuration
    // space. The tail is bus, device and function in hex, so 03:00.0 ends in 03000; fields left
    // out of the machine show as zeros.
    EXPECT_EQ(devices[0].instanceId, "PCI\\VEN_E1A5&DEV_C512&SUBSYS_B7E4D3C0&REV_01\\3&0&0&03000");
    EXPECT_EQ(devices[1].instanceId, "PCI\\CUSTOM\\1");
    EXPECT_EQ(devices[2].instanceId, "PCI\\VEN_8086&DEV_A102&SUBSYS_00000000&REV_00\\3&0&0&001F2");
    EXPECT_EQ(devices[3].instanceId, "PCI\\VEN_10EC&DEV_8168&SUBSYS_00000000&REV_00\\3&0&0&A01F7");
    EXPECT_TRUE(devices[0].isController);
    EXPECT_TRUE(devices[1].isController);
    EXPECT_FALSE(devices[2].isController);
    EXPECT_EQ(devices[3].bus, 0xA0);
    EXPECT_EQ(devices[3].device, 0x1F);
    EXPECT_EQ(devices[3].function, 7);
    // The hex digits match in either case, and the result is the index in the device list. A
    // malformed location gives the same empty result as an absent one.
    EXPECT_EQ(bench->FindDevice("00:1F.2"), std::optional<std::size_t>(2));
    EXPECT_EQ(bench->FindDevice("00:1f.3"), std::nullopt);
    EXPECT_EQ(bench->FindDevice("bogus"), std::nullopt);
    EXPECT_FALSE(bench->DeviceListFails());
    EXPECT_FALSE(bench->ConsoleFails());
}

// The first two switches belong to the whole machine, while registryWriteFails is set on a single
// device. The previous test checks that the machine switches are off when left out.
TEST(ConfigSpace, MachineLevelFailureSwitches) {
    auto bench = MakeBench(R"({"deviceListFails": true, "consoleFails": true, "devices": [
        {"location": "03:00.0", "vendorId": "0xE1A5", "deviceId": "0xC511",
         "registryWriteFails": true}]})");
    EXPECT_TRUE(bench->DeviceListFails());
    EXPECT_TRUE(bench->ConsoleFails());
    EXPECT_TRUE(bench->Devices()[0].registryWriteFails);
}

} // namespace
} // namespace nimbrel::sim::test
