// Bench files from arbitrary bytes: loading must end in a bench or a message, never a crash;
// a bench that loads is then driven a little so odd part parameters reach the models.
// Nothing is written: file writes are switched off before anything could persist.

#include "ScratchFolder.h"
#include "sim/Bench.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace {

using nimbrel::MappedAddress;
using nimbrel::sim::Bench;

// A scratch folder with one small content file, for bench files that name "fw.bin".
const std::filesystem::path& BaseDir() {
    // The lambda runs on the first call alone, so fw.bin is written once per process: 1024 bytes
    // of 0x5A. The reference stays valid because the folder it names is a static inside
    // ScratchFolder.
    static const std::filesystem::path& dir = []() -> const std::filesystem::path& {
        const std::filesystem::path& path = ScratchFolder("bench");
        std::ofstream(path / "fw.bin", std::ios::binary) << std::string(1024, '\x5A');
        return path;
    }();
    return dir;
}

// Sends n bytes, then clocks in the answer, all between one select and one deselect so the part
// sees a single command. Both directions move in groups of four; 11 bytes go out as 4, 4 and 3.
void Frame(Bench& bench, MappedAddress window, const std::uint8_t* bytes, std::uint32_t n,
           std::uint32_t receive) {
    std::uint8_t v = 0x00;
    bench.WriteMEM(window + 0xB04, 1, &v); // select
    for (std::uint32_t i = 0; i < n; i += 4) {
        const std::uint32_t count = n - i < 4 ? n - i : 4;
        // Zeroed for each group because four bytes are written to the data register even when the
        // last group is shorter.
        std::uint8_t word[4] = {};
        for (std::uint32_t k = 0; k < count; ++k) {
            word[k] = bytes[i + k];
        }
        bench.WriteMEM(window + 0xB00, 4, word);
        // The control byte carries the group's length: 0x2C for a full four, 0x2B for three, 0x29
        // for one.
        v = static_cast<std::uint8_t>(0x28 + count);
        bench.WriteMEM(window + 0xB04, 1, &v);
        bench.ReadMEM(window + 0xB04, 1, &v);
    }
    // The receive count is rounded up to whole groups: 3 takes one pass, 8 takes two, 0 none. The
    // data is dropped, since only the model's behaviour is under test.
    for (std::uint32_t i = 0; i < receive; i += 4) {
        v = 0x24;
        bench.WriteMEM(window + 0xB04, 1, &v);
        std::uint8_t word[4];
        bench.ReadMEM(window + 0xB00, 4, word);
    }
    v = 0x10;
    bench.WriteMEM(window + 0xB04, 1, &v); // deselect
}

void Drive(Bench& bench) {
    const auto& devices = bench.Devices();
    // The device list comes from the input, so the cap of 64 bounds the time one input can take.
    for (std::size_t d = 0; d < devices.size() && d < 64; ++d) {
        const auto& info = devices[d];
        std::uint32_t bar = 0;
        for (int offset = 0; offset < 256; ++offset) {
            const std::uint8_t byte =
                bench.PCI_Read_BYTE(info.bus, info.device, info.function, offset);
            if (offset >= 0x10 && offset < 0x14) {
                // Bytes 0x10 to 0x13 form the first base address, lowest byte first. The other
                // config reads are made only to exercise the model.
                bar |= std::uint32_t{byte} << (8 * (offset - 0x10));
            }
        }
        // Turns on memory decoding and bus mastering in the PCI command register, ahead of any
        // access through the window.
        bench.PCI_Write_Byte(info.bus, info.device, info.function, 0x04, 0x06);
        const MappedAddress window = bench.MapVeskIO((bar & 0xFFFFFFF1) + 0x1000, 4096);
        if (window == 0) {
            continue;
        }
        std::uint8_t v = 0x01;
        bench.WriteMEM(window + 0xB06, 1, &v);
        bench.ReadMEM(window + 0xB06, 1, &v);
        const std::uint8_t jedec[] = {0x9F};
        const std::uint8_t signature[] = {0xAB, 0, 0, 0};
        const std::uint8_t enable[] = {0x06};
        const std::uint8_t ewsr[] = {0x50};
        const std::uint8_t status[] = {0x01, 0x00, 0x00};
        const std::uint8_t program[] = {0x02, 0xFF, 0xFF, 0xF0, 1, 2, 3, 4, 5, 6, 7};
        const std::uint8_t sector[] = {0x20, 0x12, 0x34, 0x56};
        const std::uint8_t chip[] = {0xC7};
        // Eight bytes are read from here, two below the top of the 24-bit address range, so the
        // read runs across its end.
        const std::uint8_t read[] = {0x03, 0xFF, 0xFF, 0xFE};
        Frame(bench, window, jedec, 1, 3);
        Frame(bench, window, signature, 4, 3);
        Frame(bench, window, ewsr, 1, 0);
        Frame(bench, window, status, 3, 0);
        // Serial flash drops its write enable after each program or erase, so every one of those
        // below has an enable frame of its own.
        Frame(bench, window, enable, 1, 0);
        Frame(bench, window, program, sizeof program, 0);
        bench.PauseMs(100);
        Frame(bench, window, enable, 1, 0);
        Frame(bench, window, sector, 4, 0);
        bench.PauseMs(100);
        Frame(bench, window, enable, 1, 0);
        Frame(bench, window, chip, 1, 0);
        // No pause after the chip erase: the read follows while the erase may still be running.
        Frame(bench, window, read, 4, 8);
        bench.UnmapVeskIO(window, 4096);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    auto bench = Bench::FromJson(std::string_view(reinterpret_cast<const char*>(data), size),
                                 BaseDir(), error, "fuzz.json");
    if (!bench) {
        if (error.empty()) {
            std::abort(); // a refusal must say why
        }
        return 0;
    }
    // Has to come before Drive, whose program and erase commands change flash contents.
    bench->SetFileWritesEnabled(false);
    Drive(*bench);
    bench->UnloadVeskIODriver();
    return 0;
}
