// The BAR table the Linux backend reads once per scan: how many sysfs files a map reads, and
// that BARs moved or functions gone since the table was read never map the wrong memory.
#include "FakeSysfs.h"
#include "FaultingFileCalls.h"

#include "hw/ControllerAccess.h"
#include "hw/ControllerScan.h"
#include "hw/WindowRegisters.h"
#include "platform/linux/LinuxVeskIo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nimbrel::test {
namespace {

using linux_platform::LinuxVeskIo;
namespace fs = std::filesystem;

constexpr std::uint64_t kBar = 0xF7A00000;
constexpr std::uint64_t kBarSize = 0x4000;
constexpr std::uint64_t kMovedBar = 0xF6000000;

std::string NameOnBus(unsigned bus) {
    char name[32];
    std::snprintf(name, sizeof name, "0000:%02x:00.0", bus);
    return name;
}

FakePciFunction Controller(std::string name, std::uint64_t bar) {
    FakePciFunction f;
    f.name = std::move(name);
    f.vendorId = 0xE1A5;
    f.deviceId = 0xC512;
    f.bars = {FakeBar{0, bar, kBarSize}};
    return f;
}

FakePciFunction OtherDevice(std::string name, std::uint64_t bar) {
    FakePciFunction f = Controller(std::move(name), bar);
    f.vendorId = 0x8086;
    f.deviceId = 0x1234;
    return f;
}

FakePciFunction HostBridge() {
    FakePciFunction f = OtherDevice("0000:00:00.0", 0);
    f.bars.clear();
    return f;
}

// Controller i on bus 3 + i, its BAR 0 at kBar + i * 64 KB.
std::uint64_t BarOf(unsigned i) {
    return kBar + i * 0x10000ULL;
}

// Keeps a removed directory entry's inode number in use, as sysfs never hands out one again
// while the program runs; the fake tree's file system might otherwise reuse it at once.
class HeldEntry {
  public:
    explicit HeldEntry(const fs::path& entry) : fd_(::open(entry.c_str(), O_PATH | O_NOFOLLOW)) {}
    ~HeldEntry() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    HeldEntry(const HeldEntry&) = delete;
    HeldEntry& operator=(const HeldEntry&) = delete;
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_;
};

std::uint64_t EntryInode(const fs::path& entry) {
    struct stat info {};
    return ::lstat(entry.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

// Sysfs files opened for reading, by name.
struct Reads {
    int directory = 0; // the devices directory
    int resource = 0;
    int vendor = 0;
    int device = 0;
    bool operator==(const Reads&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Reads& r) {
    return out << "{directory " << r.directory << ", resource " << r.resource << ", vendor "
               << r.vendor << ", device " << r.device << "}";
}

class BarTableTest : public ::testing::Test {
  protected:
    LinuxVeskIo& Loaded() {
        io_ = std::make_unique<LinuxVeskIo>(linux_platform::LinuxVeskIoOptions{
            sys_.Root(), sys_.WriteProcStatus(kAllCaps), &calls_});
        io_->LoadVeskIODriver();
        return *io_;
    }
    fs::path Entry(const std::string& name) const {
        return sys_.Root() / "bus" / "pci" / "devices" / name;
    }
    // Sysfs files opened for reading, by name, since the last call.
    Reads ReadsSinceLast() {
        const Reads now{calls_.Attempts(FileCall::OpenForReading, "devices"),
                        calls_.Attempts(FileCall::OpenForReading, "resource"),
                        calls_.Attempts(FileCall::OpenForReading, "vendor"),
                        calls_.Attempts(FileCall::OpenForReading, "device")};
        const Reads since{now.directory - last_.directory, now.resource - last_.resource,
                          now.vendor - last_.vendor, now.device - last_.device};
        last_ = now;
        return since;
    }
    // Maps and unmaps the window at BAR + 0x1000; true when it was mapped.
    bool Maps(std::uint64_t bar) {
        const MappedAddress window =
            io_->MapVeskIO(static_cast<std::uint32_t>(bar + kWindowOffsetFromBase), kWindowLength);
        if (window == 0) {
            return false;
        }
        io_->UnmapVeskIO(window, kWindowLength);
        return true;
    }

    FakeSysfs sys_;
    FaultingFileCalls calls_;
    std::unique_ptr<LinuxVeskIo> io_;
    Reads last_;
};

struct MapCounts {
    unsigned controllers;
    bool onBus0; // in slots 1, 2, ... of bus 0 (a scan that fills its table meets no empty slot)
};

class MapReadCountTest : public BarTableTest, public ::testing::WithParamInterface<MapCounts> {};

// After a scan the first map reads every function's resource file; every later map lists the
// devices directory and reads only its own function's resource, vendor and device files. A
// rescan makes the next map read them all again.
TEST_P(MapReadCountTest, EachScanReadsEveryFunctionsBarsOnceAndEachMapOnlyItsOwn) {
    const unsigned controllers = GetParam().controllers;
    sys_.AddFunction(HostBridge());
    for (unsigned i = 0; i < controllers; ++i) {
        char slot[32];
        std::snprintf(slot, sizeof slot, "0000:00:%02x.0", i + 1);
        sys_.AddFunction(Controller(GetParam().onBus0 ? slot : NameOnBus(3 + i), BarOf(i)));
    }
    const int functions = static_cast<int>(controllers) + 1;
    LinuxVeskIo& io = Loaded();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first scan" : "rescan");
        ControllerTable table;
        ScanControllers(io, table);
        ASSERT_EQ(table.count, static_cast<int>(controllers));
        ReadsSinceLast();
        for (unsigned i = 0; i < controllers; ++i) {
            ControllerRecord& record = table.slots[i];
            ASSERT_TRUE(OpenController(io, record)) << i;
            const Reads expected = i == 0 ? Reads{1, functions, 1, 1} : Reads{1, 1, 1, 1};
            EXPECT_EQ(ReadsSinceLast(), expected) << "map " << i;
            io.UnmapVeskIO(record.window, kWindowLength);
        }
    }
    EXPECT_EQ(io.OpenMappings(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Machines, MapReadCountTest,
                         ::testing::Values(MapCounts{1, false}, MapCounts{2, false},
                                           MapCounts{16, false}, MapCounts{16, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.controllers) + "Controllers" +
                                    (info.param.onBus0 ? "OnBus0" : "");
                         });

struct Bar0Move {
    const char* what;
    bool removedAndAdded; // else reassigned in place
    bool rescan;          // a scan between the move and the maps
};

class Bar0MoveTest : public BarTableTest, public ::testing::WithParamInterface<Bar0Move> {};

// The controller's BAR 0 moves after its window was mapped: its old address maps nothing, its
// new one maps the function's own BAR file.
TEST_P(Bar0MoveTest, TheOldAddressIsRefusedAndTheNewOneMapsTheMovedBar) {
    const Bar0Move move = GetParam();
    sys_.AddFunction(HostBridge());
    sys_.AddFunction(Controller(NameOnBus(3), kBar));
    sys_.AddFunction(Controller(NameOnBus(4), BarOf(1)));
    LinuxVeskIo& io = Loaded();
    ControllerTable table;
    ScanControllers(io, table);
    ASSERT_EQ(table.count, 2);
    ASSERT_TRUE(Maps(kBar));

    const FakePciFunction moved = Controller(NameOnBus(3), kMovedBar);
    if (move.removedAndAdded) {
        sys_.RemoveFunction(moved.name);
        sys_.AddFunction(moved);
    } else {
        sys_.ReassignBars(moved);
    }
    if (move.rescan) {
        ScanControllers(io, table);
        ASSERT_EQ(table.count, 2);
    }
    EXPECT_FALSE(Maps(kBar)) << move.what;
    EXPECT_TRUE(Maps(BarOf(1))) << move.what;

    ControllerRecord& record = table.slots[0];
    ASSERT_TRUE(OpenController(io, record)) << move.what;
    EXPECT_EQ(record.registerBase, kMovedBar);
    const std::uint8_t value = 0x5A;
    io.WriteMEM(record.window + 0xB00, 1, &value);
    io.UnmapVeskIO(record.window, kWindowLength);
    EXPECT_EQ(ReadBytes(sys_.DeviceDir(moved.name) / "resource0")[0x1B00], 0x5A) << move.what;
    EXPECT_EQ(io.OpenMappings(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, Bar0MoveTest,
    ::testing::Values(Bar0Move{"reassigned in place, then a rescan", false, true},
                      Bar0Move{"reassigned in place, no rescan yet", false, false},
                      Bar0Move{"removed and added back, then a rescan", true, true},
                      Bar0Move{"removed and added back, no rescan yet", true, false}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(BarTableTest, AControllerRemovedAfterTheTableWasReadIsNeverMapped) {
    sys_.AddFunction(HostBridge());
    sys_.AddFunction(Controller(NameOnBus(3), kBar));
    sys_.AddFunction(Controller(NameOnBus(4), BarOf(1)));
    LinuxVeskIo& io = Loaded();
    ControllerTable table;
    ScanControllers(io, table);
    ASSERT_EQ(table.count, 2);
    ASSERT_TRUE(Maps(kBar));

    sys_.RemoveFunction(NameOnBus(4));
    EXPECT_FALSE(Maps(BarOf(1)));
    EXPECT_FALSE(OpenController(io, table.slots[1]));
    // Refused from what sysfs lists, never by trying the gone function's BAR file.
    EXPECT_EQ(calls_.Attempts(FileCall::OpenForWriting, "resource0"), 1);
    EXPECT_TRUE(Maps(kBar));
    EXPECT_EQ(io.OpenMappings(), 0U);
}

TEST_F(BarTableTest, AFunctionRemovedAfterTheTableWasReadNoLongerBlocksTheWindow) {
    // A device whose BAR overlaps the controller's window keeps it from being mapped, until it
    // goes away.
    sys_.AddFunction(Controller(NameOnBus(3), kBar));
    sys_.AddFunction(OtherDevice(NameOnBus(5), kBar + kWindowOffsetFromBase));
    LinuxVeskIo& io = Loaded();
    ControllerTable table;
    ScanControllers(io, table);
    ASSERT_EQ(table.count, 1);
    EXPECT_FALSE(Maps(kBar));

    sys_.RemoveFunction(NameOnBus(5));
    EXPECT_TRUE(Maps(kBar));
    EXPECT_EQ(io.OpenMappings(), 0U);
}

struct Intruder {
    const char* what;
    enum class How { AddedBack, HotAdded, ReassignedThenRescan } how;
};

class IntruderTest : public BarTableTest, public ::testing::WithParamInterface<Intruder> {};

// After the table was read another device's BAR comes to overlap the controller's window: the
// window maps nothing, and the other device's BAR file is never written.
TEST_P(IntruderTest, AnotherDevicesBarMovedIntoTheWindowRefusesTheMap) {
    sys_.AddFunction(HostBridge());
    sys_.AddFunction(Controller(NameOnBus(3), kBar));
    const std::string other = NameOnBus(5);
    sys_.AddFunction(OtherDevice(other, 0xE0000000));
    LinuxVeskIo& io = Loaded();
    ControllerTable table;
    ScanControllers(io, table);
    ASSERT_EQ(table.count, 1);
    ASSERT_TRUE(Maps(kBar));

    const std::uint64_t intruding = kBar + kWindowOffsetFromBase;
    std::string intruder = other;
    switch (GetParam().how) {
    case Intruder::How::AddedBack: {
        const std::uint64_t before = EntryInode(Entry(other));
        const HeldEntry held(Entry(other));
        ASSERT_TRUE(held.Held());
        sys_.RemoveFunction(other);
        sys_.AddFunction(OtherDevice(other, intruding));
        ASSERT_NE(EntryInode(Entry(other)), before);
        break;
    }
    case Intruder::How::HotAdded:
        intruder = NameOnBus(6);
        sys_.AddFunction(OtherDevice(intruder, intruding));
        break;
    case Intruder::How::ReassignedThenRescan:
        sys_.ReassignBars(OtherDevice(other, intruding));
        ScanControllers(io, table);
        ASSERT_EQ(table.count, 1);
        break;
    }
    EXPECT_FALSE(Maps(kBar)) << GetParam().what;
    ControllerRecord& record = table.slots[0];
    EXPECT_FALSE(OpenController(io, record)) << GetParam().what;
    EXPECT_EQ(io.OpenMappings(), 0U);
    const auto bytes = ReadBytes(sys_.DeviceDir(intruder) / "resource0");
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0), static_cast<long>(kBarSize));
}

INSTANTIATE_TEST_SUITE_P(
    Intruders, IntruderTest,
    ::testing::Values(Intruder{"removed and added back with the BAR", Intruder::How::AddedBack},
                      Intruder{"a new function with the BAR", Intruder::How::HotAdded},
                      Intruder{"reassigned in place, then a rescan",
                               Intruder::How::ReassignedThenRescan}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

} // namespace
} // namespace nimbrel::test
