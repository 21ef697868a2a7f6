// Serves the register windows of the guest's Orvik functions from the bench's own SPI engine and
// flash models. The guest's BAR 0 ranges lie in guest RAM that is a shared file here; before
// every register access the program reads the capabilities pointer, and the test module turns
// that read into a request on the last page of the range. Each request: what the program wrote
// since the last one is passed to the engine, then the registers it may read next are laid out
// (one engine read each, so a poll the program makes is a poll the engine counts).
//
// usage: kernel_window_host BENCH RAMFILE SHM_BASE SHM_SIZE SNAPSHOT_DIR
// Ends on SIGTERM or SIGINT, saving nothing more; snapshots are asked for by the guest.

#include "sim/Bench.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace {

using nimbrel::MappedAddress;
using nimbrel::sim::Bench;

constexpr std::uint32_t kHostMagic = 0x4F525648;
constexpr std::uint32_t kRequestSync = 1;
constexpr std::uint32_t kRequestSnapshot = 2;
constexpr std::uint32_t kWindowLength = 0x1000;
constexpr std::array<std::uint32_t, 7> kRegisters{0xB00, 0xB01, 0xB02, 0xB03, 0xB04, 0xB06, 0xB11};

struct HostPage {
    std::uint32_t magic;
    std::uint32_t request;
    std::uint32_t answer;
    std::uint32_t kind;
    std::uint32_t location;
    std::uint32_t window;
};

volatile std::sig_atomic_t stopRequested = 0;
void OnStop(int) {
    stopRequested = 1;
}

// The file's pages for [base, base + size): guest-physical address == file offset.
class SharedRange {
  public:
    SharedRange(const std::string& file, std::uint64_t base, std::uint64_t size)
        : base_(base), size_(size) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        void* p =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(base));
        ::close(fd);
        if (p != MAP_FAILED) {
            bytes_ = static_cast<std::uint8_t*>(p);
        }
    }
    ~SharedRange() {
        if (bytes_) {
            ::munmap(bytes_, size_);
        }
    }
    SharedRange(const SharedRange&) = delete;
    SharedRange& operator=(const SharedRange&) = delete;

    bool Ok() const { return bytes_ != nullptr; }
    HostPage* Page() const { return reinterpret_cast<HostPage*>(bytes_ + size_ - 4096); }
    // The register window at guest-physical address, if it lies wholly in the range and
    // below the host page.
    volatile std::uint8_t* Window(std::uint32_t physical) const {
        if (physical < base_ || physical + std::uint64_t{kWindowLength} > base_ + size_ - 4096) {
            return nullptr;
        }
        return bytes_ + (physical - base_);
    }

  private:
    std::uint64_t base_;
    std::uint64_t size_;
    std::uint8_t* bytes_ = nullptr;
};

struct ServedWindow {
    std::size_t device = 0;
    MappedAddress benchWindow = 0;
    std::uint32_t guestWindow = 0; // where the guest's BAR 0 + 0x1000 lay at the last request
    std::array<std::uint8_t, kRegisters.size()> laidOut{};
};

std::string LocationText(std::uint32_t location) {
    char text[16];
    std::snprintf(text, sizeof text, "%02x:%02x.%x", (location >> 8) & 0xFF, (location >> 3) & 0x1F,
                  location & 7);
    return text;
}

class WindowHost {
  public:
    WindowHost(Bench& bench, const SharedRange& range, std::filesystem::path snapshots)
        : bench_(bench), range_(range), snapshots_(std::move(snapshots)) {}

    void Serve(HostPage& page) {
        std::uint32_t answered = std::atomic_ref(page.request).load();
        std::atomic_ref(page.answer).store(answered);
        std::atomic_ref(page.magic).store(kHostMagic);
        while (!stopRequested) {
            const std::uint32_t request = std::atomic_ref(page.request).load();
            if (request == answered) {
                ::sched_yield();
                continue;
            }
            std::atomic_thread_fence(std::memory_order_seq_cst);
            const std::uint32_t kind = std::atomic_ref(page.kind).load();
            if (kind == kRequestSync) {
                Sync(std::atomic_ref(page.location).load(), std::atomic_ref(page.window).load());
            } else if (kind == kRequestSnapshot) {
                Snapshot(std::atomic_ref(page.location).load());
            } else {
                std::cerr << "kernel_window_host: unknown request " << kind << "\n";
            }
            std::atomic_thread_fence(std::memory_order_seq_cst);
            answered = request;
            std::atomic_ref(page.answer).store(answered);
        }
        std::atomic_ref(page.magic).store(0);
    }

  private:
    ServedWindow* Served(std::uint32_t location) {
        if (auto it = served_.find(location); it != served_.end()) {
            return &it->second;
        }
        const std::optional<std::size_t> device = bench_.FindDevice(LocationText(location));
        if (!device || !bench_.Devices()[*device].isController) {
            std::cerr << "kernel_window_host: no bench controller at " << LocationText(location)
                      << "\n";
            return nullptr;
        }
        std::uint32_t bar = 0;
        for (std::uint8_t k = 0; k < 4; ++k) {
            bar |= std::uint32_t{bench_.ConfigByte(*device, static_cast<std::uint8_t>(0x10 + k))}
                   << (8 * k);
        }
        const MappedAddress mapped = bench_.MapVeskIO((bar & 0xFFFFFFF1u) + 0x1000, kWindowLength);
        if (mapped == 0) {
            std::cerr << "kernel_window_host: the bench maps no window for "
                      << LocationText(location) << "\n";
            return nullptr;
        }
        return &served_.emplace(location, ServedWindow{*device, mapped, 0, {}}).first->second;
    }

    void Sync(std::uint32_t location, std::uint32_t physical) {
        ServedWindow* served = Served(location);
        volatile std::uint8_t* window = range_.Window(physical);
        if (served == nullptr || window == nullptr) {
            return;
        }
        // A window that moved (the function was removed and found again) starts from the
        // engine's present registers; nothing could have been written to it yet.
        if (served->guestWindow == physical) {
            for (std::size_t k = 0; k < kRegisters.size(); ++k) {
                const std::uint8_t now = window[kRegisters[k]];
                if (now != served->laidOut[k]) {
                    bench_.WriteMEM(served->benchWindow + kRegisters[k], 1, &now);
                }
            }
        }
        served->guestWindow = physical;
        for (std::size_t k = 0; k < kRegisters.size(); ++k) {
            std::uint8_t value = 0;
            bench_.ReadMEM(served->benchWindow + kRegisters[k], 1, &value);
            served->laidOut[k] = value;
            window[kRegisters[k]] = value;
        }
    }

    void Snapshot(std::uint32_t step) {
        for (std::size_t d = 0; d < bench_.Devices().size(); ++d) {
            if (!bench_.HasFlash(d)) {
                continue;
            }
            const auto& info = bench_.Devices()[d];
            char name[64];
            std::snprintf(name, sizeof name, "step%u-%02x-%02x-%x.bin", step, info.bus, info.device,
                          info.function);
            const std::vector<std::uint8_t>& flash = bench_.FlashMemory(d);
            std::ofstream out(snapshots_ / name, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(flash.data()),
                      static_cast<std::streamsize>(flash.size()));
            if (!out) {
                std::cerr << "kernel_window_host: cannot write " << (snapshots_ / name) << "\n";
            }
        }
    }

    Bench& bench_;
    const SharedRange& range_;
    std::filesystem::path snapshots_;
    std::map<std::uint32_t, ServedWindow> served_;
};

std::optional<std::uint64_t> Number(const char* text) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (end == text || *end != '\0') {
        return std::nullopt;
    }
    return v;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: kernel_window_host BENCH RAMFILE SHM_BASE SHM_SIZE SNAPSHOT_DIR\n";
        return 2;
    }
    const std::optional<std::uint64_t> base = Number(argv[3]);
    const std::optional<std::uint64_t> size = Number(argv[4]);
    if (!base || !size || *base % 4096 != 0 || *size % 4096 != 0 || *size < 2 * 4096 ||
        *base + *size > 0x100000000ull) {
        std::cerr << "kernel_window_host: SHM_BASE and SHM_SIZE must be page-aligned, below 4 GB\n";
        return 2;
    }
    std::string error;
    std::unique_ptr<Bench> bench = Bench::FromFile(argv[1], error);
    if (!bench) {
        std::cerr << "kernel_window_host: " << error << "\n";
        return 2;
    }
    // The guest's snapshots are what is compared; the bench's own files stay as they were.
    bench->SetFileWritesEnabled(false);
    bench->LoadVeskIODriver();
    const SharedRange range(argv[2], *base, *size);
    if (!range.Ok()) {
        std::cerr << "kernel_window_host: cannot map " << argv[2] << ": " << std::strerror(errno)
                  << "\n";
        return 2;
    }
    std::signal(SIGTERM, OnStop);
    std::signal(SIGINT, OnStop);
    WindowHost host(*bench, range, argv[5]);
    host.Serve(*range.Page());
    return 0;
}
