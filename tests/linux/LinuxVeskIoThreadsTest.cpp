/*
 * Drives one LinuxVeskIo from four threads at once and checks that each thread reaches only the
 * fake controller it was given. The test body creates the devices, loads the driver and scans
 * before any thread starts; the workers then open, write, read back and unmap through the shared
 * object. Once all are joined, both the mismatches they counted and the device files are examined,
 * so a byte that landed on the wrong controller shows up too.
 */
#include "FakeSysfs.h"

#include "hw/ControllerAccess.h"
#include "hw/ControllerScan.h"
#include "platform/linux/LinuxVeskIo.h"

#include <gtest/gtest.h>

#include <array>
#include <thread>
#include <vector>

namespace nimbrel::test {
namespace {

using linux_platform::LinuxVeskIo;
namespace fs = std::filesystem;

constexpr std::size_t kControllers = 4;
constexpr int kRounds = 8;
constexpr int kAccessesPerRound = 64;
constexpr std::uint64_t kBarSize = 0x4000;

struct ThreadResult {
    int failedOpens = 0;
    int wrongReads = 0;
};

// One controller's work: open, write and read back registers and a config byte, close.
ThreadResult Work(LinuxVeskIo& io, ControllerRecord record, std::uint8_t mark) {
    ThreadResult result;
    for (int round = 0; round < kRounds; ++round) {
        if (!OpenController(io, record)) {
            ++result.failedOpens;
            continue;
        }
        for (int k = 0; k < kAccessesPerRound; ++k) {
            // Cycles through 0xB00 to 0xB03 with values mark to mark + 3. The thread with mark
            // 0x20 writes 0x20 to 0x23, which no other thread's values overlap.
            const auto offset = static_cast<std::uint32_t>(0xB00 + k % 4);
            const auto value = static_cast<std::uint8_t>(mark + k % 4);
            WriteRegister8(io, record, offset, value);
            if (ReadRegister8(io, record, offset) != value) {
                ++result.wrongReads;
            }
            io.PCI_Write_Byte(record.bus, record.device, record.function, 0xF4, mark);
            if (io.PCI_Read_BYTE(record.bus, record.device, record.function, 0xF4) != mark) {
                ++result.wrongReads;
            }
        }
        // Pairs with the successful open of this round; the OpenMappings check after the joins
        // depends on it.
        io.UnmapVeskIO(record.window, kWindowLength);
    }
    return result;
}

TEST(LinuxVeskIoThreads, SeveralThreadsEachOnItsOwnControllerKeepToTheirOwnDevice) {
    FakeSysfs sys;
    std::array<fs::path, kControllers> dirs;
    for (std::size_t i = 0; i < kControllers; ++i) {
        FakePciFunction f;
        f.name = "0000:0" + std::to_string(3 + i) + ":00.0";
        f.vendorId = 0xE1A5;
        f.deviceId = 0xC512;
        f.bars = {FakeBar{0, 0xF7A00000 + i * 0x10000, kBarSize}};
        dirs[i] = sys.AddFunction(f);
    }
    LinuxVeskIo io({sys.Root(), sys.WriteProcStatus(kAllCaps)});
    io.LoadVeskIODriver();
    ASSERT_TRUE(io.Loaded()) << io.LoadProblem();
    EXPECT_TRUE(io.ConcurrentUseSafe());
    ControllerTable table;
    ScanControllers(io, table);
    ASSERT_EQ(table.count, kControllers);

    std::array<ThreadResult, kControllers> results{};
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < kControllers; ++i) {
        const auto mark = static_cast<std::uint8_t>(0x10 * (i + 1));
        // i and mark are captured by value because the loop changes them while threads run. Each
        // thread writes its own element of a fixed array, so results needs no lock.
        threads.emplace_back([&, i, mark] { results[i] = Work(io, table.slots[i], mark); });
    }
    for (std::thread& t : threads) {
        t.join();
    }

    EXPECT_EQ(io.OpenMappings(), 0U);
    for (std::size_t i = 0; i < kControllers; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].failedOpens, 0);
        EXPECT_EQ(results[i].wrongReads, 0);
        const auto mark = static_cast<std::uint8_t>(0x10 * (i + 1));
        const auto bar = ReadBytes(dirs[i] / "resource0");
        ASSERT_EQ(bar.size(), kBarSize);
        for (std::uint32_t k = 0; k < 4; ++k) {
            // Register offset 0xB00 is expected 0x1000 further on in the BAR file, at 0x1B00.
            EXPECT_EQ(bar[0x1B00 + k], mark + k);
        }
        EXPECT_EQ(ReadBytes(dirs[i] / "config")[0xF4], mark);
    }
}

} // namespace
} // namespace nimbrel::test
