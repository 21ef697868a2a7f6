// A test build of veskiodll.dll: the access library's exports over a simulated bench, so the
// program's real loading path can be run without hardware. The bench file is named by the
// environment variable NIMBREL_TEST_BENCH; it is read when the driver is loaded and written
// back (persisted flash, journal) when it is unloaded. When NIMBREL_TEST_CALLS names a file,
// every load and unload appends a line to it, so tests see the order of those calls. Never
// shipped.

#include "platform/windows/VeskIoExports.h"
#include "sim/Bench.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

namespace {

using namespace nimbrel;
using namespace nimbrel::windows_platform;

// The DLL's only state: the bench while the driver is loaded.
std::unique_ptr<sim::Bench>& LoadedBench() {
    static std::unique_ptr<sim::Bench> bench;
    return bench;
}

void RecordCall(const char* line) {
    const wchar_t* file = ::_wgetenv(L"NIMBREL_TEST_CALLS");
    if (file == nullptr || *file == L'\0') {
        return;
    }
    if (FILE* out = ::_wfopen(file, L"ab")) {
        std::fputs(line, out);
        std::fclose(out);
    }
}

// Nothing thrown may leave an export.
template <typename Fn> auto Guarded(Fn fn, decltype(fn()) failed) noexcept {
    try {
        return fn();
    } catch (...) {
        return failed;
    }
}

} // namespace

#define VESK_EXPORT extern "C" __declspec(dllexport)

VESK_EXPORT int __stdcall LoadVeskIODriver() {
    return Guarded(
        [] {
            RecordCall("load\n");
            auto& bench = LoadedBench();
            if (!bench) {
                const wchar_t* file = ::_wgetenv(L"NIMBREL_TEST_BENCH");
                if (file == nullptr || *file == L'\0') {
                    std::fputs("veskiodll (bench): NIMBREL_TEST_BENCH is not set\n", stderr);
                    return 0;
                }
                std::string error;
                bench = sim::Bench::FromFile(std::filesystem::path(file), error);
                if (!bench) {
                    std::fprintf(stderr, "veskiodll (bench): %s\n", error.c_str());
                    return 0;
                }
            }
            bench->LoadVeskIODriver();
            return 1;
        },
        0);
}

VESK_EXPORT int __stdcall UnloadVeskIODriver() {
    return Guarded(
        [] {
            RecordCall("unload\n");
            if (auto& bench = LoadedBench()) {
                bench->UnloadVeskIODriver();
                bench.reset();
            }
            return 1;
        },
        0);
}

VESK_EXPORT std::uint8_t __stdcall PCI_Read_BYTE(std::uint32_t bus, std::uint32_t device,
                                                 std::uint32_t function, std::uint32_t offset) {
    return Guarded(
        [&]() -> std::uint8_t {
            auto& bench = LoadedBench();
            return bench ? bench->PCI_Read_BYTE(bus, device, function, offset) : 0xFF;
        },
        std::uint8_t{0xFF});
}

VESK_EXPORT void __stdcall PCI_Write_Byte(std::uint32_t bus, std::uint32_t device,
                                          std::uint32_t function, std::uint32_t offset,
                                          std::uint32_t value) {
    Guarded(
        [&] {
            if (auto& bench = LoadedBench()) {
                bench->PCI_Write_Byte(bus, device, function, offset, value);
            }
            return 0;
        },
        0);
}

VESK_EXPORT VeskAddress __stdcall MapVeskIO(std::uint32_t physicalAddress, std::uint32_t length) {
    return Guarded(
        [&]() -> VeskAddress {
            auto& bench = LoadedBench();
            return bench ? bench->MapVeskIO(physicalAddress, length) : 0;
        },
        VeskAddress{0});
}

VESK_EXPORT void __stdcall UnmapVeskIO(VeskAddress address, std::uint32_t length) {
    Guarded(
        [&] {
            if (auto& bench = LoadedBench()) {
                bench->UnmapVeskIO(address, length);
            }
            return 0;
        },
        0);
}

VESK_EXPORT void __stdcall ReadMEM(VeskAddress address, std::uint32_t size, void* buffer) {
    Guarded(
        [&] {
            if (auto& bench = LoadedBench()) {
                bench->ReadMEM(address, size, buffer);
            }
            return 0;
        },
        0);
}

VESK_EXPORT void __stdcall WriteMEM(VeskAddress address, std::uint32_t size, const void* buffer) {
    Guarded(
        [&] {
            if (auto& bench = LoadedBench()) {
                bench->WriteMEM(address, size, buffer);
            }
            return 0;
        },
        0);
}

// The exports must have exactly the types the program calls them through.
static_assert(std::is_same_v<decltype(&LoadVeskIODriver), LoadVeskIODriverFn>);
static_assert(std::is_same_v<decltype(&UnloadVeskIODriver), UnloadVeskIODriverFn>);
static_assert(std::is_same_v<decltype(&PCI_Read_BYTE), PCI_Read_BYTEFn>);
static_assert(std::is_same_v<decltype(&PCI_Write_Byte), PCI_Write_ByteFn>);
static_assert(std::is_same_v<decltype(&MapVeskIO), MapVeskIOFn>);
static_assert(std::is_same_v<decltype(&UnmapVeskIO), UnmapVeskIOFn>);
static_assert(std::is_same_v<decltype(&ReadMEM), ReadMEMFn>);
static_assert(std::is_same_v<decltype(&WriteMEM), WriteMEMFn>);
