/*
 * Runs LinuxVeskIo against a fake sysfs tree of ordinary files, so each config byte and register
 * access can be checked from both sides: through the calls and in the file itself. A test adds PCI
 * functions to the tree, loads the driver object and then reads, writes, maps or scans. Later
 * tests carry the same object through the controller scan, open, erase, update and readout, and
 * show that a doubtful address or a changed function ends in a refusal with no mapping left open.
 * Loading has to come first, because before a successful load reads give all ones and maps give 0.
 */
#include "FakeSysfs.h"

#include "hw/ControllerAccess.h"
#include "hw/ControllerScan.h"
#include "platform/linux/LinuxVeskIo.h"
#include "platform/linux/SteadyClock.h"
#include "update/ControllerInfo.h"
#include "update/DeviceProcedures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

using linux_platform::LinuxVeskIo;
namespace fs = std::filesystem;

// Below 4 GB, so the address fits the 32-bit argument of a map. The tests map 4096 bytes at kBar +
// 0x1000, which puts window offset 0xB00 at offset 0x1B00 of resource0.
constexpr std::uint64_t kBar = 0xF7A00000;
constexpr std::uint64_t kBarSize = 0x4000;

// The ids are stored low byte first in config space: offsets 0 to 3 hold A5 E1 12 C5, the bytes
// that the config tests expect.
FakePciFunction Controller(std::string name = "0000:03:00.0", std::uint64_t bar = kBar) {
    FakePciFunction f;
    f.name = std::move(name);
    f.vendorId = 0xE1A5;
    f.deviceId = 0xC512;
    f.bars = {FakeBar{0, bar, kBarSize}};
    return f;
}

class LinuxVeskIoTest : public ::testing::Test {
  protected:
    // Each call replaces io_, so a reference from an earlier call dangles afterwards. The status
    // file grants all capabilities; tests about missing rights build their own object instead.
    LinuxVeskIo& Loaded() {
        io_ = std::make_unique<LinuxVeskIo>(
            linux_platform::LinuxVeskIoOptions{sys_.Root(), sys_.WriteProcStatus(kAllCaps)});
        io_->LoadVeskIODriver();
        return *io_;
    }

    // Declared before io_ and so destroyed after it: the tree outlives the object that works on
    // its files.
    FakeSysfs sys_;
    std::unique_ptr<LinuxVeskIo> io_;
};

TEST_F(LinuxVeskIoTest, ConfigReadsComeFromTheConfigFileAndAbsentFunctionsReadAllOnes) {
    sys_.AddFunction(Controller());
    LinuxVeskIo& io = Loaded();
    ASSERT_TRUE(io.Loaded()) << io.LoadProblem();
    EXPECT_EQ(io.LoadProblem(), "");
    EXPECT_EQ(io.PCI_Read_BYTE(3, 0, 0, 0), 0xA5);
    EXPECT_EQ(io.PCI_Read_BYTE(3, 0, 0, 1), 0xE1);
    EXPECT_EQ(io.PCI_Read_BYTE(3, 0, 0, 3), 0xC5);
    // Only the low byte of each argument counts.
    EXPECT_EQ(io.PCI_Read_BYTE(0x103, 0x200, 0x300, 0x402), 0x12);
    // Function 1 and bus 4 are not in the tree. Device numbers have five bits, so 32 cannot exist,
    // and it must not wrap round to device 0, which would answer 0xA5.
    EXPECT_EQ(io.PCI_Read_BYTE(3, 0, 1, 0), 0xFF);
    EXPECT_EQ(io.PCI_Read_BYTE(4, 0, 0, 0), 0xFF);
    EXPECT_EQ(io.PCI_Read_BYTE(3, 32, 0, 0), 0xFF);
}

TEST_F(LinuxVeskIoTest, ConfigWritesLandAtTheirOffset) {
    const fs::path dir = sys_.AddFunction(Controller());
    LinuxVeskIo& io = Loaded();
    io.PCI_Write_Byte(3, 0, 0, 0x104, 0x1206); // low bytes: offset 4, value 6
    io.PCI_Write_Byte(3, 0, 0, 0xF3, 0x5A);
    const auto config = ReadBytes(dir / "config");
    // The size is checked first, both to keep the indexing below in range and to show that a write
    // at an offset neither cut nor lengthened the file.
    ASSERT_EQ(config.size(), 256U);
    EXPECT_EQ(config[0x04], 0x06);
    EXPECT_EQ(config[0xF3], 0x5A);
    EXPECT_EQ(io.PCI_Read_BYTE(3, 0, 0, 0xF3), 0x5A);
}

TEST_F(LinuxVeskIoTest, AFunctionThatWentAwayAndCameBackIsReadAnew) {
    sys_.AddFunction(Controller());
    LinuxVeskIo& io = Loaded();
    // This read comes before the removal on purpose. On Linux a deleted file stays readable
    // through a descriptor that is still open, so a kept descriptor could go on answering for a
    // function that is gone.
    EXPECT_EQ(io.PCI_Read_BYTE(3, 0, 0, 2), 0x12);
    sys_.RemoveFunction("0000:03:00.0");
    EXPECT_EQ(io.PCI_Read_BYTE(3, 0, 0, 0), 0xFF);
    FakePciFunction back = Controller();
    // The vendor id stays the same, so only the device id tells new from old: offset 2 must now
    // give 0x20 where it gave 0x12.
    back.deviceId = 0xC520;
    sys_.AddFunction(back);
    EXPECT_EQ(io.PCI_Read_BYTE(3, 0, 0, 0), 0xA5);
    EXPECT_EQ(io.PCI_Read_BYTE(3, 0, 0, 2), 0x20);
}

TEST_F(LinuxVeskIoTest, WithoutAdministratorRightsLoadingSaysSoAndTheScanFindsNothing) {
    sys_.AddFunction(Controller());
    // Bit 21 is CAP_SYS_ADMIN. All other capabilities stay set, so this one alone decides the
    // refusal.
    LinuxVeskIo io({sys_.Root(), sys_.WriteProcStatus(kAllCaps & ~(1ULL << 21))});
    io.LoadVeskIODriver();
    EXPECT_FALSE(io.Loaded());
    EXPECT_NE(io.LoadProblem().find("run as root"), std::string::npos) << io.LoadProblem();
    // After a failed load the object still answers, with all ones for reads and 0 for maps. The
    // scan therefore takes the bus for empty, although a controller is in the tree.
    EXPECT_EQ(io.PCI_Read_BYTE(3, 0, 0, 0), 0xFF);
    EXPECT_EQ(io.MapVeskIO(kBar + 0x1000, 4096), 0U);
    ControllerTable table;
    ScanControllers(io, table);
    EXPECT_EQ(table.count, 0);
}

TEST_F(LinuxVeskIoTest, LoadingWithoutAPciBusOrStatusSaysWhy) {
    // Each object lacks just one thing: this one has a good status file, the next a good bus. Each
    // message can then have only one cause.
    LinuxVeskIo noBus({sys_.Base() / "nowhere", sys_.WriteProcStatus(kAllCaps)});
    noBus.LoadVeskIODriver();
    EXPECT_NE(noBus.LoadProblem().find("no PCI bus"), std::string::npos);
    LinuxVeskIo noStatus({sys_.Root(), sys_.Base() / "missing-status"});
    noStatus.LoadVeskIODriver();
    EXPECT_FALSE(noStatus.Loaded());
    EXPECT_NE(noStatus.LoadProblem().find("rights"), std::string::npos);
}

// What keeps the load from giving access is known before the first load, in the load's own
// words, without loading anything: the program says it before its scan.
struct ProbeCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    bool bus;
    std::optional<std::uint64_t> caps; // nullopt: no status file
    const char* said;                  // nullptr: nothing wrong
};

class LinuxVeskIoProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(LinuxVeskIoProbe, SaysWhatTheLoadWouldSayWithoutLoading) {
    const ProbeCase& c = GetParam();
    FakeSysfs sys;
    sys.AddFunction(Controller());
    const std::filesystem::path status =
        c.caps ? sys.WriteProcStatus(*c.caps) : sys.Base() / "missing-status";
    LinuxVeskIo io({c.bus ? sys.Root() : sys.Base() / "nowhere", status});
    // The order matters: probe, check that nothing was loaded, then load. The probe's text must
    // equal the load's problem exactly, and is empty when the load will succeed.
    const std::string probed = io.ProbeLoad();
    EXPECT_FALSE(io.Loaded());
    if (c.said == nullptr) {
        EXPECT_EQ(probed, "");
    } else {
        EXPECT_NE(probed.find(c.said), std::string::npos) << probed;
    }
    io.LoadVeskIODriver();
    EXPECT_EQ(io.LoadProblem(), probed);
    EXPECT_EQ(io.Loaded(), c.said == nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, LinuxVeskIoProbe,
    ::testing::Values(ProbeCase{"Root", true, kAllCaps, nullptr},
                      ProbeCase{"NotRoot", true, kAllCaps & ~(1ULL << 21),
                                "need administrator rights (CAP_SYS_ADMIN): run as root"},
                      ProbeCase{"NoBus", false, kAllCaps, "no PCI bus is visible"},
                      ProbeCase{"NoStatus", true, std::nullopt,
                                "cannot tell the process's rights"}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

TEST_F(LinuxVeskIoTest, RegisterAccessesLandAtTheirOffsetInTheBarFile) {
    const fs::path dir = sys_.AddFunction(Controller());
    LinuxVeskIo& io = Loaded();
    const MappedAddress window = io.MapVeskIO(kBar + 0x1000, 4096);
    ASSERT_NE(window, 0U);
    EXPECT_EQ(io.OpenMappings(), 1U);

    const std::array<std::uint8_t, 4> data{0x9F, 0x01, 0x02, 0x03};
    // The window starts 0x1000 into the BAR, so this lands at 0x1B00 to 0x1B03 of the file. The
    // write at 0xFFF further down touches the last byte of the window, file offset 0x1FFF.
    io.WriteMEM(window + 0xB00, 4, data.data());
    const std::uint8_t ctrl = 0x24;
    io.WriteMEM(window + 0xB04, 1, &ctrl);
    io.WriteMEM(window + 0xFFF, 1, &ctrl);

    auto bytes = ReadBytes(dir / "resource0");
    ASSERT_EQ(bytes.size(), kBarSize);
    EXPECT_EQ(bytes[0x1B00], 0x9F);
    EXPECT_EQ(bytes[0x1B03], 0x03);
    EXPECT_EQ(bytes[0x1B04], 0x24);
    EXPECT_EQ(bytes[0x1FFF], 0x24);

    // Now the other direction: the file changes while the window stays mapped, and the reads must
    // see it. The word at 0xB04 mixes both sides, 0x24 from the earlier register write and 0x03
    // placed here at 0x1B06.
    bytes[0x1B11] = 0x0E;
    bytes[0x1B06] = 0x03;
    WriteBytes(dir / "resource0", bytes);
    std::uint8_t cfg = 0;
    io.ReadMEM(window + 0xB11, 1, &cfg);
    EXPECT_EQ(cfg, 0x0E);
    std::array<std::uint8_t, 4> word{};
    io.ReadMEM(window + 0xB04, 4, word.data());
    EXPECT_EQ(word, (std::array<std::uint8_t, 4>{0x24, 0x00, 0x03, 0x00}));

    io.UnmapVeskIO(window, 4096);
    EXPECT_EQ(io.OpenMappings(), 0U);
}

TEST_F(LinuxVeskIoTest, AccessesOutsideAMappedWindowDoNothing) {
    const fs::path dir = sys_.AddFunction(Controller());
    LinuxVeskIo& io = Loaded();
    const MappedAddress window = io.MapVeskIO(kBar + 0x1000, 4096);
    ASSERT_NE(window, 0U);
    const std::uint32_t value = 0x11223344;
    io.WriteMEM(window + 4096, 1, &value);  // just past the window
    // Four bytes from 0xFFD would end at 0x1001, one past the window's 0x1000. The two-byte write
    // below is aligned and inside the window, so only its width can rule it out.
    io.WriteMEM(window + 0xFFD, 4, &value); // runs past the end
    io.WriteMEM(window + 0xB01, 4, &value); // not one aligned access
    io.WriteMEM(window + 0xB00, 2, &value); // no such width
    // Starts at 0, so the all ones below must come from the refused read itself and not from a
    // variable left untouched.
    std::uint32_t read = 0;
    io.ReadMEM(window + 0xB02, 4, &read);
    EXPECT_EQ(read, 0xFFFFFFFFU);
    const auto bytes = ReadBytes(dir / "resource0");
    // Every byte of the file is still zero, so none of the four refused writes reached it, not
    // even in part.
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(kBarSize));
    io.UnmapVeskIO(window, 4096);
    std::uint8_t gone = 0;
    io.ReadMEM(window, 1, &gone);
    EXPECT_EQ(gone, 0xFF);
}

struct RefusedMap {
    const char* what;
    std::vector<FakePciFunction> functions;
    // Only 32 bits, so it cannot name a place above 4 GB. The 64-bit constants in the cases below
    // are accepted in braces because their values fit.
    std::uint32_t physical;
};

class RefusedMapTest : public LinuxVeskIoTest, public ::testing::WithParamInterface<RefusedMap> {};

TEST_P(RefusedMapTest, FailsToMap) {
    for (const FakePciFunction& f : GetParam().functions) {
        sys_.AddFunction(f);
    }
    LinuxVeskIo& io = Loaded();
    EXPECT_EQ(io.MapVeskIO(GetParam().physical, 4096), 0U) << GetParam().what;
    // A refusal must also leave nothing behind: a mapping made first and rejected later would
    // still be counted here.
    EXPECT_EQ(io.OpenMappings(), 0U);
}

// Keeps the ids of a supported controller, so a refusal in these cases comes from the BARs and not
// from the device.
FakePciFunction WithBars(std::string name, std::vector<FakeBar> bars) {
    FakePciFunction f = Controller(std::move(name));
    f.bars = std::move(bars);
    return f;
}

FakePciFunction OtherDevice(std::string name, std::uint64_t bar) {
    FakePciFunction f = Controller(std::move(name), bar);
    f.vendorId = 0x8086;
    f.deviceId = 0x1234;
    return f;
}

// Each case has one reason to fail. The window past the end runs from 0xF7A03800 to 0xF7A04800,
// while the BAR stops at 0xF7A04000. Address 0xE0013000 lies wholly inside BAR 4, so only the
// BAR's number is against it. In the last case BAR 0 ends at kBar + 0x1800, so the upper 0x800
// bytes of the window belong to the neighbour, with no gap between them to give it away.
INSTANTIATE_TEST_SUITE_P(
    Windows, RefusedMapTest,
    ::testing::Values(
        RefusedMap{"outside every BAR", {Controller()}, 0x10001000},
        RefusedMap{"running past the BAR's end", {Controller()}, kBar + kBarSize - 0x800},
        RefusedMap{"just below the BAR", {Controller()}, kBar - 0x1000 + 0x800},
        RefusedMap{"an I/O BAR",
                   {WithBars("0000:03:00.0", {FakeBar{0, 0x10000000, 0x4000, 0x40101}})},
                   0x10001000},
        RefusedMap{"a BAR without its resource file",
                   {WithBars("0000:03:00.0", {FakeBar{0, kBar, kBarSize, 0x40200, false}})},
                   kBar + 0x1000},
        // The controller's 64-bit BAR0 lies above 4 GB; its low half equals another device's
        // BAR, which must not be mapped in its place.
        RefusedMap{"a 32-bit address that a 64-bit BAR above 4 GB aliases",
                   {WithBars("0000:03:00.0", {FakeBar{0, 0x2'F7A00000, kBarSize, 0x140204}}),
                    WithBars("0000:04:00.0", {FakeBar{0, kBar, kBarSize}})},
                   kBar + 0x1000},
        RefusedMap{"two BARs claiming the range",
                   {WithBars("0000:03:00.0", {FakeBar{0, kBar, kBarSize}}),
                    WithBars("0000:04:00.0", {FakeBar{2, kBar, kBarSize}})},
                   kBar + 0x1000},
        RefusedMap{"a second BAR of a supported controller",
                   {WithBars("0000:05:00.0",
                             {FakeBar{0, 0xE0000000, 0x1000}, FakeBar{4, 0xE0010000, 0x8000}})},
                   0xE0013000},
        RefusedMap{"BAR 0 of a device that is not a supported controller",
                   {OtherDevice("0000:04:00.0", kBar)},
                   kBar + 0x1000},
        RefusedMap{"a window running from BAR 0 into the next device's BAR",
                   {WithBars("0000:03:00.0", {FakeBar{0, kBar, 0x1800}}),
                    OtherDevice("0000:04:00.0", kBar + 0x1800)},
                   kBar + 0x1000}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(LinuxVeskIoTest, TheScanFindsTheSupportedControllerAndOpensItsWindow) {
    FakePciFunction bridge;
    bridge.name = "0000:00:1c.0";
    bridge.headerType = 0x81;
    sys_.AddFunction(bridge);
    sys_.AddFunction(Controller("0000:03:00.0", kBar));
    FakePciFunction other = Controller("0000:07:00.0");
    // Same vendor but another device id: the scan must compare both. The slots stay packed, so bus
    // 9 comes right after bus 3.
    other.deviceId = 0x0001;
    other.bars.clear();
    sys_.AddFunction(other);
    const fs::path dir = sys_.AddFunction(Controller("0000:09:00.0", 0xF7B00000));
    LinuxVeskIo& io = Loaded();

    ControllerTable table;
    ScanControllers(io, table);
    ASSERT_EQ(table.count, 2);
    EXPECT_EQ(table.slots[0].bus, 3);
    EXPECT_EQ(table.slots[1].bus, 9);

    auto bytes = ReadBytes(dir / "resource0");
    // All bits are set so that clearing shows: 0xFF without bits 1 to 3 (0x0E) is 0xF1.
    bytes[0x1B11] = 0xFF;
    WriteBytes(dir / "resource0", bytes);
    ControllerRecord& record = table.slots[1];
    ASSERT_TRUE(OpenController(io, record));
    // The base is that of the BAR, not of the window, which starts 0x1000 higher. A successful
    // open leaves the window mapped, and the caller has to unmap it.
    EXPECT_EQ(record.registerBase, 0xF7B00000U);
    // Opening clears bits 1-3 of SPI_CFG, through the window.
    EXPECT_EQ(ReadBytes(dir / "resource0")[0x1B11], 0xF1);
    io.UnmapVeskIO(record.window, 4096);
}

TEST_F(LinuxVeskIoTest, AControllerWhose64BitBarLiesAbove4GbCannotBeOpened) {
    sys_.AddFunction(WithBars("0000:03:00.0", {FakeBar{0, 0x3'F7A00000, kBarSize, 0x140204}}));
    // A supported controller whose BAR 0 is exactly the low half of the first one's address. Going
    // by 32 bits alone, the open would succeed on the wrong controller.
    sys_.AddFunction(WithBars("0000:04:00.0", {FakeBar{0, kBar, kBarSize}}));
    LinuxVeskIo& io = Loaded();
    ControllerRecord record;
    record.bus = 3;
    EXPECT_FALSE(OpenController(io, record));
    EXPECT_EQ(io.OpenMappings(), 0U);
}

// Every way an open can end on this machine, as the procedures and the readout see it.
struct OpenOutcome {
    StatusCode erase;
    StatusCode update;
    std::string version;
};

// Runs erase, update and readout one after another on slot 0, whatever the table's count, so
// callers first assert that the scan found a controller. The readout leaves its text in the table,
// from where it is copied.
OpenOutcome RunProcedures(LinuxVeskIo& io, ControllerTable& table) {
    linux_platform::SteadyClock clock;
    HwAccess hw{io, clock};
    OpenOutcome out;
    out.erase = EraseDeviceFlash(hw, table, 0, [](std::size_t, std::string_view) {}).code;
    std::vector<std::uint8_t> image(0x10000, 0xA5);
    out.update = UpdateDeviceFlash(hw, table, image.data(),
                                   static_cast<std::uint32_t>(image.size()), 0, UpdateChoices{})
                     .code;
    ReadControllerInfo(hw, table, 0);
    out.version = table.slots[0].flashVersionText;
    return out;
}

TEST_F(LinuxVeskIoTest, AControllerWhoseBar0PointsNextToAnotherDevicesBarIsNeverOpened) {
    // A 4 KB BAR 0: its window (BAR 0 + 0x1000) would be the neighbour's first registers.
    sys_.AddFunction(WithBars("0000:03:00.0", {FakeBar{0, kBar, 0x1000}}));
    const fs::path other = sys_.AddFunction(OtherDevice("0000:04:00.0", kBar + 0x1000));
    LinuxVeskIo& io = Loaded();
    ControllerTable table;
    ScanControllers(io, table);
    // The scan still lists the controller; it is the open that refuses, once for each procedure.
    ASSERT_EQ(table.count, 1);

    const OpenOutcome out = RunProcedures(io, table);
    EXPECT_EQ(out.erase, StatusCode::SpiInitFail);
    EXPECT_EQ(out.update, StatusCode::SpiInitFail);
    EXPECT_EQ(out.version, "None");
    EXPECT_EQ(io.OpenMappings(), 0U);
    const auto bytes = ReadBytes(other / "resource0");
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(kBarSize));
}

TEST_F(LinuxVeskIoTest, AFunctionReplacedSinceTheScanIsNeverOpened) {
    for (const std::uint16_t deviceId : {std::uint16_t{0xC520}, std::uint16_t{0x1234}}) {
        SCOPED_TRACE(deviceId);
        sys_.AddFunction(Controller());
        LinuxVeskIo& io = Loaded();
        ControllerTable table;
        ScanControllers(io, table);
        ASSERT_EQ(table.count, 1);

        // Removed only after the scan, so the table still describes the old function while the bus
        // holds another one at the same address. Neither replacement id equals the 0xC512 that was
        // scanned.
        sys_.RemoveFunction("0000:03:00.0");
        FakePciFunction replacement = Controller();
        replacement.deviceId = deviceId;
        const fs::path dir = sys_.AddFunction(replacement);
        auto bytes = ReadBytes(dir / "resource0");
        // An open would turn this 0xFF into 0xF1, so an unchanged file proves that no open got as
        // far as the registers.
        bytes[0x1B11] = 0xFF;
        WriteBytes(dir / "resource0", bytes);

        const OpenOutcome out = RunProcedures(io, table);
        EXPECT_EQ(out.erase, StatusCode::SpiInitFail);
        EXPECT_EQ(out.update, StatusCode::SpiInitFail);
        EXPECT_EQ(out.version, "None");
        EXPECT_EQ(io.OpenMappings(), 0U);
        EXPECT_EQ(ReadBytes(dir / "resource0"), bytes); // SPI_CFG kept its bits
        sys_.RemoveFunction("0000:03:00.0");
    }
}

// The access modes (O_RDONLY, O_WRONLY, O_RDWR) of this process's descriptors open on file.
std::vector<int> AccessModesOpenOn(const fs::path& file) {
    std::vector<int> modes;
    std::error_code ec;
    // The links in /proc/self/fd show resolved paths, so a temporary directory behind a symbolic
    // link would never match without this.
    const fs::path target = fs::canonical(file);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        // A descriptor can vanish between listing and reading its link; the error code then skips
        // the entry instead of throwing.
        if (fs::read_symlink(entry.path(), ec) != target || ec) {
            continue;
        }
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        std::string flags;
        // Reads pairs of key and value until the flags line, whose value is then left in flags.
        // The key is tested again below because the loop also ends when the input does.
        while (info >> key >> flags && key != "flags:") {
        }
        if (key == "flags:") {
            // The kernel prints the flags in octal: 0100001 masked with O_ACCMODE gives 1, which
            // is O_WRONLY.
            modes.push_back(static_cast<int>(std::stoul(flags, nullptr, 8)) & O_ACCMODE);
        }
    }
    return modes;
}

TEST_F(LinuxVeskIoTest, ConfigFilesAreOpenedForWritingOnlyWhenAByteIsWritten) {
    const fs::path dir = sys_.AddFunction(Controller());
    LinuxVeskIo& io = Loaded();
    ControllerTable table;
    ScanControllers(io, table);
    ASSERT_EQ(table.count, 1);
    // Exactly one descriptor after a whole scan, and it is read-only.
    EXPECT_EQ(AccessModesOpenOn(dir / "config"), std::vector<int>{O_RDONLY});

    io.PCI_Write_Byte(3, 0, 0, 0xF3, 0x5A);
    std::vector<int> modes = AccessModesOpenOn(dir / "config");
    // Directory order is not fixed, so the modes are sorted before comparing. The write adds a
    // second, write-only descriptor and leaves the reading one open, with no O_RDWR in its place.
    std::sort(modes.begin(), modes.end());
    EXPECT_EQ(modes, (std::vector<int>{O_RDONLY, O_WRONLY}));
    EXPECT_EQ(ReadBytes(dir / "config")[0xF3], 0x5A);
}

} // namespace
} // namespace nimbrel::test
