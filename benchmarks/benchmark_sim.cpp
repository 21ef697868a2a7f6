// Cost of the bench's bus: single configuration and register accesses, and a whole 512 KB
// flash read and program driven the way the host drives it (power-state check of three
// configuration reads before every register access, at most four bytes per transfer).

#include "sim/Bench.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using nimbrel::MappedAddress;
using nimbrel::VeskIo;
using nimbrel::sim::Bench;

// Times the simulated bus at three levels: bare VeskIo calls, one register access with its
// power-state check, and whole flash operations. Each benchmark makes its own bench from this
// description, and those that touch registers get a window address from MapController. Host builds
// the flash operations: it selects the chip, moves up to four bytes at a time through the data
// register at 0xB00 under control of 0xB04, and deselects it to end the command. Failed checks
// abort the program.
constexpr char kBench[] = R"({ "devices": [
    { "location": "03:00.0", "vendorId": "0xE1A5", "deviceId": "0xC512",
      "flash": { "part": "W25X40CL", "content": { "fill": "0x5A" } } },
    { "location": "00:1f.2", "vendorId": "0x8086", "deviceId": "0xA102" } ] })";

std::unique_ptr<Bench> MakeBench() {
    std::string error;
    auto bench = Bench::FromJson(kBench, ".", error);
    if (!bench) {
        std::abort();
    }
    return bench;
}

// Assembles the little-endian BAR 0 from its top byte at 0x13 down to 0x10: bytes 00 00 A0 F7 give
// 0xF7A00000, and the window then starts at 0xF7A01000. Register offsets count from there and must
// stay below 4096.
MappedAddress MapController(Bench& bench) {
    std::uint32_t bar = 0;
    for (int i = 3; i >= 0; --i) {
        bar = (bar << 8) | bench.ConfigByte(0, static_cast<std::uint8_t>(0x10 + i));
    }
    return bench.MapVeskIO((bar & 0xFFFFFFF1) + 0x1000, 4096);
}

// A host driver in miniature, through the VeskIo interface as the real code calls it.
class Host {
  public:
    Host(VeskIo& io, MappedAddress window) : io_(io), window_(window) {}

    // Follows the capability pointer at 0x34, looks for ID 1 (power management) and tests the two
    // state bits four bytes further on; anything but D0 aborts. Only the first capability is
    // examined, and bus 3 is fixed to match kBench.
    void EnsureD0() {
        const std::uint8_t p = io_.PCI_Read_BYTE(3, 0, 0, 0x34);
        if (io_.PCI_Read_BYTE(3, 0, 0, p) == 1 && (io_.PCI_Read_BYTE(3, 0, 0, p + 4) & 3) != 0) {
            std::abort();
        }
    }
    std::uint8_t Read8(std::uint32_t offset) {
        EnsureD0();
        std::uint8_t v = 0;
        io_.ReadMEM(window_ + offset, 1, &v);
        return v;
    }
    void Write8(std::uint32_t offset, std::uint8_t v) {
        EnsureD0();
        io_.WriteMEM(window_ + offset, 1, &v);
    }
    // Bit 0x20 stays set while a transfer runs. Each poll goes through Read8 and so costs four bus
    // calls.
    void WaitIdle() {
        while (Read8(0xB04) & 0x20) {
        }
    }
    // Chip select is active low: clearing 0x10 selects the flash, setting it deselects. The other
    // bits are kept by reading the register first.
    void Select() { Write8(0xB04, Read8(0xB04) & ~0x10); }
    void Deselect() { Write8(0xB04, Read8(0xB04) | 0x10); }
    // Sends 1 to 4 bytes; word holds no more. The data must be in 0xB00 before the control write
    // starts the transfer. For n = 4 that value is 0x2C: start bit 0x20, transmit bit 0x08 and the
    // count, with 0x10 left clear so that the chip stays selected.
    void Transmit(const std::uint8_t* bytes, std::uint32_t n) {
        WaitIdle();
        std::uint8_t word[4] = {};
        for (std::uint32_t k = 0; k < n; ++k) {
            word[k] = bytes[k];
        }
        EnsureD0();
        io_.WriteMEM(window_ + 0xB00, 4, word);
        Write8(0xB04, static_cast<std::uint8_t>(0x28 + n));
        WaitIdle();
    }
    // The reverse order of Transmit: start the transfer (0x24 for four bytes), wait, then fetch
    // the data. All four register bytes are read but only n are copied out.
    void Receive(std::uint8_t* out, std::uint32_t n) {
        WaitIdle();
        Write8(0xB04, static_cast<std::uint8_t>(0x20 + n));
        WaitIdle();
        std::uint8_t word[4];
        EnsureD0();
        io_.ReadMEM(window_ + 0xB00, 4, word);
        for (std::uint32_t k = 0; k < n; ++k) {
            out[k] = word[k];
        }
    }
    // A whole command in one selection. Address 0x012345 goes out as 01 23 45 after the opcode;
    // with addressed false, only the opcode is sent.
    void Command(std::uint8_t opcode, std::uint32_t address, bool addressed) {
        const std::uint8_t frame[4] = {opcode, static_cast<std::uint8_t>(address >> 16),
                                       static_cast<std::uint8_t>(address >> 8),
                                       static_cast<std::uint8_t>(address)};
        Select();
        Transmit(frame, addressed ? 4 : 1);
        Deselect();
    }
    // Each call is a complete status read (opcode 0x05). Callers test bit 0, which is set while an
    // erase or program is under way.
    std::uint8_t Status() {
        std::uint8_t s = 0;
        const std::uint8_t op = 0x05;
        Select();
        Transmit(&op, 1);
        Receive(&s, 1);
        Deselect();
        return s;
    }
    // The chip stays selected throughout because the flash advances the address itself;
    // deselecting midway would end the command. A count of 10 is split into 4, 4 and 2. With write
    // set, data is only read.
    void Stream(std::uint8_t opcode, std::uint32_t address, std::uint8_t* data, std::uint32_t count,
                bool write) {
        const std::uint8_t frame[4] = {opcode, static_cast<std::uint8_t>(address >> 16),
                                       static_cast<std::uint8_t>(address >> 8),
                                       static_cast<std::uint8_t>(address)};
        Select();
        Transmit(frame, 4);
        for (std::uint32_t i = 0; i < count; i += 4) {
            const std::uint32_t n = count - i < 4 ? count - i : 4;
            if (write) {
                Transmit(data + i, n);
            } else {
                Receive(data + i, n);
            }
        }
        Deselect();
    }

  private:
    // Not owned: the bench behind it must outlive the Host.
    VeskIo& io_;
    MappedAddress window_;
};

void BM_ConfigRead(benchmark::State& state) {
    auto bench = MakeBench();
    VeskIo& io = *bench;
    std::uint32_t offset = 0;
    for (auto _ : state) {
        // The mask keeps the offset within the 64-byte standard header, wrapping from 0x3F to 0.
        benchmark::DoNotOptimize(io.PCI_Read_BYTE(3, 0, 0, offset++ & 0x3F));
    }
}
BENCHMARK(BM_ConfigRead);

void BM_ConfigReadAbsent(benchmark::State& state) {
    auto bench = MakeBench();
    VeskIo& io = *bench;
    std::uint32_t device = 0;
    for (auto _ : state) {
        // kBench has nothing on bus 7, so each of the 32 device numbers tried in turn is absent.
        benchmark::DoNotOptimize(io.PCI_Read_BYTE(7, device++ & 31, 0, 0));
    }
}
BENCHMARK(BM_ConfigReadAbsent);

void BM_RegisterRead(benchmark::State& state) {
    auto bench = MakeBench();
    VeskIo& io = *bench;
    const MappedAddress window = MapController(*bench);
    std::uint8_t v = 0;
    for (auto _ : state) {
        // Goes straight to the window without EnsureD0; the difference from BM_CheckedRegisterRead
        // is the price of the check.
        io.ReadMEM(window + 0xB11, 1, &v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_RegisterRead);

void BM_RegisterRead32(benchmark::State& state) {
    auto bench = MakeBench();
    VeskIo& io = *bench;
    const MappedAddress window = MapController(*bench);
    std::uint8_t v[4] = {};
    for (auto _ : state) {
        io.ReadMEM(window + 0xB00, 4, v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_RegisterRead32);

void BM_RegisterWrite(benchmark::State& state) {
    auto bench = MakeBench();
    VeskIo& io = *bench;
    const MappedAddress window = MapController(*bench);
    std::uint8_t v = 0x0E;
    for (auto _ : state) {
        io.WriteMEM(window + 0xB11, 1, &v);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RegisterWrite);

// One register access as the host makes it: the three configuration reads of the power-state
// check, then the window access.
void BM_CheckedRegisterRead(benchmark::State& state) {
    auto bench = MakeBench();
    const MappedAddress window = MapController(*bench);
    Host host(*bench, window);
    for (auto _ : state) {
        benchmark::DoNotOptimize(host.Read8(0xB11));
    }
}
BENCHMARK(BM_CheckedRegisterRead);

// The whole 512 KB flash read, as the device readout does it.
void BM_FlashRead512K(benchmark::State& state) {
    auto bench = MakeBench();
    const MappedAddress window = MapController(*bench);
    Host host(*bench, window);
    std::vector<std::uint8_t> data(512 * 1024);
    std::uint64_t calls = 0;
    for (auto _ : state) {
        // Reset on each pass, so bus_calls is the count of one pass and needs no division.
        bench->ResetCounters();
        host.Stream(0x03, 0, data.data(), static_cast<std::uint32_t>(data.size()), false);
        const auto c = bench->Counters();
        calls = c.configReads + c.configWrites + c.registerReads + c.registerWrites;
        benchmark::DoNotOptimize(data.data());
    }
    // The flash is filled with 0x5A, so one byte from the middle shows that data really arrived.
    if (data[12345] != 0x5A) {
        std::abort();
    }
    state.counters["bus_calls"] = static_cast<double>(calls);
}
BENCHMARK(BM_FlashRead512K)->Unit(benchmark::kMillisecond);

// Chip erase, blank check, page-wise program with status polling, and verify of 512 KB.
void BM_FlashUpdate512K(benchmark::State& state) {
    auto bench = MakeBench();
    const MappedAddress window = MapController(*bench);
    Host host(*bench, window);
    std::vector<std::uint8_t> image(512 * 1024);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    std::vector<std::uint8_t> back(image.size());
    for (auto _ : state) {
        // The flash drops its write enable after each erase or program, so 0x06 must come before
        // the chip erase (0xC7) and again before every page.
        host.Command(0x06, 0, false);
        host.Command(0xC7, 0, false);
        while (host.Status() & 1) {
        }
        host.Stream(0x03, 0, back.data(), static_cast<std::uint32_t>(back.size()), false);
        for (std::uint32_t page = 0; page < image.size(); page += 256) {
            host.Command(0x06, 0, false);
            // A page program wraps around inside its 256-byte page, so each one starts on a page
            // boundary and sends at most 256 bytes; 512 KB takes 2048 of them.
            host.Stream(0x02, page, image.data() + page, 256, true);
            // The next command has to wait for this, since the flash ignores writes while it is
            // still programming.
            while (host.Status() & 1) {
            }
        }
        host.Stream(0x03, 0, back.data(), static_cast<std::uint32_t>(back.size()), false);
        if (back != image) {
            std::abort();
        }
    }
    state.counters["virtual_ms"] = static_cast<double>(bench->NowMs());
}
BENCHMARK(BM_FlashUpdate512K)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
