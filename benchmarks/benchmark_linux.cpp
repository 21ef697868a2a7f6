// The Linux access library on a fake sysfs tree: the full PCI scan (mostly absent functions)
// and a register read with its power-state check (three configuration reads, one window read;
// cache:1, --cache-pm-capability, one configuration read and the window read).
#include "hw/ControllerAccess.h"
#include "hw/ControllerScan.h"
#include "platform/linux/LinuxVeskIo.h"

#include <benchmark/benchmark.h>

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
            resource << "0x00000000f7a00000 0x00000000f7a03fff 0x0000000000040200\n";
            std::ofstream(dir / "resource0");
            fs::resize_file(dir / "resource0", 0x4000);
        }
    }

    fs::path base;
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

} // namespace

BENCHMARK_MAIN();
