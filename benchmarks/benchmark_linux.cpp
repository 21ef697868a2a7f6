// The Linux access library on a fake sysfs tree: the full PCI scan (mostly absent functions)
// and a register read with its power-state check (three configuration reads, one window read;
// cache:1, --cache-pm-capability, one configuration read and the window read), and the cost
// of mapping one window and unmapping it again with 16 controllers present.
#include "hw/ControllerAccess.h"
#include "hw/ControllerScan.h"
#include "hw/WindowRegisters.h"
#include "platform/linux/LinuxVeskIo.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <string>
#include <vector>

namespace {

using namespace nimbrel;
namespace fs = std::filesystem;

struct FakeTree {
    FakeTree() {
        std::string pattern = (fs::temp_directory_path() / "nimbrel-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        base = pattern;
        const fs::path devices = base / "sys" / "bus" / "pci" / "devices";
        fs::create_directories(devices);
        AddFunction(devices / "0000:00:00.0", 0x8086, 0x1234, 0);
        AddFunction(devices / "0000:03:00.0", 0xE1A5, 0xC512, 0xF7A00000);
        std::ofstream(base / "status") << "CapEff:\t000001ffffffffff\n";
    }
    ~FakeTree() { fs::remove_all(base); }

    static void AddFunction(const fs::path& dir, unsigned vendor, unsigned device,
                            std::uint32_t bar) {
        fs::create_directories(dir);
        std::vector<char> config(256, 0);
        config[0] = static_cast<char>(vendor);
        config[1] = static_cast<char>(vendor >> 8);
        config[2] = static_cast<char>(device);
        config[3] = static_cast<char>(device >> 8);
        config[0x34] = 0x40; // power management capability first, in D0
        config[0x40] = 0x01;
        for (int i = 0; i < 4; ++i) {
            config[0x10 + i] = static_cast<char>(bar >> (8 * i));
        }
        std::ofstream(dir / "config", std::ios::binary).write(config.data(), 256);
        // The mapping checks the function's IDs in these attributes, as sysfs has them.
        std::ofstream(dir / "vendor")
            << "0x" << std::hex << std::setw(4) << std::setfill('0') << vendor << "\n";
        std::ofstream(dir / "device")
            << "0x" << std::hex << std::setw(4) << std::setfill('0') << device << "\n";
        std::ofstream resource(dir / "resource");
        if (bar != 0) {
            resource << std::hex << std::setfill('0') << "0x" << std::setw(16) << bar << " 0x"
                     << std::setw(16) << bar + 0x3FFF << " 0x0000000000040200\n";
            std::ofstream(dir / "resource0");
            fs::resize_file(dir / "resource0", 0x4000);
        }
    }

    fs::path base;
};

// A host bridge and 16 controllers on buses 3-18, each with its own 16 KB BAR 0.
struct SixteenControllers {
    SixteenControllers() {
        const fs::path devices = tree.base / "sys" / "bus" / "pci" / "devices";
        for (unsigned i = 1; i < 16; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "0000:%02x:00.0", 3 + i);
            FakeTree::AddFunction(devices / name, 0xE1A5, 0xC512, Bar(i));
        }
    }
    static std::uint32_t Bar(unsigned i) { return 0xF7A00000 + i * 0x10000; }
    FakeTree tree;
};

void BM_LinuxScan(benchmark::State& state) {
    FakeTree tree;
    linux_platform::LinuxVeskIo io({tree.base / "sys", tree.base / "status"});
    io.LoadVeskIODriver();
    ControllerTable table;
    for (auto _ : state) {
        ScanControllers(io, table);
        benchmark::DoNotOptimize(table.count);
    }
    if (table.count != 1) {
        state.SkipWithError("controller not found");
    }
}
BENCHMARK(BM_LinuxScan)->Unit(benchmark::kMillisecond);

void BM_LinuxRegisterRead(benchmark::State& state) {
    FakeTree tree;
    linux_platform::LinuxVeskIo io({tree.base / "sys", tree.base / "status"});
    io.LoadVeskIODriver();
    ControllerRecord record;
    record.bus = 3;
    record.foundVendorId = 0xE1A5;
    record.foundDeviceId = 0xC512;
    if (!OpenController(io, record, state.range(0) != 0)) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadRegister8(io, record, 0xB06));
    }
    io.UnmapVeskIO(record.window, kWindowLength);
}
BENCHMARK(BM_LinuxRegisterRead)->ArgName("cache")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// One map and unmap of a controller's window, the controllers taken in turn, after a scan.
void BM_LinuxMapOf16(benchmark::State& state) {
    SixteenControllers machine;
    linux_platform::LinuxVeskIo io({machine.tree.base / "sys", machine.tree.base / "status"});
    io.LoadVeskIODriver();
    ControllerTable table;
    ScanControllers(io, table);
    if (table.count != 16) {
        state.SkipWithError("controllers not found");
        return;
    }
    unsigned next = 0;
    for (auto _ : state) {
        const std::uint32_t at = SixteenControllers::Bar(next) + kWindowOffsetFromBase;
        const MappedAddress window = io.MapVeskIO(at, kWindowLength);
        if (window == 0) {
            state.SkipWithError("map refused");
            return;
        }
        io.UnmapVeskIO(window, kWindowLength);
        next = (next + 1) % 16;
    }
}
BENCHMARK(BM_LinuxMapOf16)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
