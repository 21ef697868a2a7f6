// crashsweep: cuts the power of a simulated line machine at many points of one "/A" over two
// controllers that keep both tables, brings it back with a second "/A" each time, and counts
// the controllers that did not end with the new firmware and their own old tables.
//
//   crashsweep [--stride N] [--dense N] [--second-cut] [--keep-dir]
//
// K, the SPI transfer after which the power fails, runs over the whole run in steps of
// --stride and, from each controller's erase to the end of its tables, in steps of --dense.
// With --second-cut the recovery run is cut as well (at the same K) before a third run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Measures how well an update survives power cuts, by running the real program as a child process
// against a simulated bench whose flash lives in files. Main first bisects for the length of a run
// and for the transfers at which each controller is first altered and has its tables back, then
// builds a set of cut points K from them. For each K it calls Reset, cuts one run, lets a further
// run finish and compares both flash files with the expected bytes. Reset must come before each K
// but never between the cut and the recovery, because the files on disk carry the state from one
// run to the next.
constexpr std::uint32_t kPartBytes = 128 * 1024; // W25X10CL
// The configuration table covers 0x300 to 0x3FF and the record table 0x1000 to 0x1FFF, so the
// first 0x1000 bytes hold the whole configuration table with firmware around it.
constexpr std::uint32_t kConfig = 0x300, kConfigLength = 0x100;
constexpr std::uint32_t kRecord = 0x1000, kRecordLength = 0x1000;
// Compared with a normal exit status. A child killed by a signal gives -1 from Run and does not
// count as a cut.
constexpr int kCutStatus = 137;
// Zero is thus not usable as a cut point; RunOnce leaves the power cut out of the bench for it.
constexpr std::uint64_t kNever = 0;

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs program with args in dir, output to files beside it; the exit status, or -1.
int Run(const std::vector<std::string>& args, const fs::path& dir) {
    std::fflush(stdout); // the child must not write what the parent has buffered
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        std::vector<char*> argv;
        // execv wants writable strings. The copy must not change once its pointers are in argv.
        std::vector<std::string> copy = args;
        for (std::string& a : copy) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const std::string out = (dir.parent_path() / "out.txt").string();
        // The second freopen appends, so stderr joins stdout in one file instead of truncating it.
        // Each run replaces the output of the one before.
        if (::chdir(dir.c_str()) != 0 || !std::freopen(out.c_str(), "w", stdout) ||
            !std::freopen(out.c_str(), "a", stderr)) {
            ::_exit(126);
        }
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A wait broken off by a signal is repeated; otherwise the child would be left running or
        // unreaped.
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Machine {
    fs::path root, work, tool;
    std::string old[2], expected[2];

    // Puts back all that a run may have changed: both flash files, the recovery folder and the
    // settings. A recovery folder left from one K would otherwise influence the next. The new
    // image in the work folder is not rewritten.
    void Reset() const {
        for (int i = 0; i < 2; ++i) {
            WriteFile(root / ("slot" + std::to_string(i) + ".bin"), old[i]);
        }
        fs::remove_all(root / "recovery");
        WriteFile(work / "orvikupd.ini",
                  "[fw_update_function]\r\nload_fw=fw.bin\r\nupdate_orvik_spi_flash_rom=1\r\n"
                  "don't_update_customer_configuration_table=1\r\n"
                  "don't_update_firmware_record_table=1\r\nDEV 0=1\r\nDEV 1=1\r\n\r\n");
    }

    // One "/A"; the power fails after the K-th transfer unless K is kNever.
    int RunOnce(std::uint64_t k) const {
        std::string bench = "{";
        if (k != kNever) {
            bench += R"("powerCut":{"afterTransfers":)" + std::to_string(k) + "},";
        }
        bench += R"("devices":[)";
        for (int i = 0; i < 2; ++i) {
            // i = 0 gives location 03:00.0 and slot0.bin, i = 1 gives 04:00.0 and slot1.bin.
            bench += std::string(i ? "," : "") + R"({"location":"0)" + std::to_string(3 + i) +
                     R"(:00.0","vendorId":"0xE1A5","deviceId":"0xC512",)"
                     R"("subsystemVendorId":"0xD3C0","subsystemId":"0xB7E4",)"
                     R"("configVersion":"fromFlash","flash":{"part":"W25X10CL",)"
                     R"("content":{"file":"slot)" +
                     std::to_string(i) + R"(.bin","persist":true}}})";
        }
        WriteFile(root / "bench.json", bench + "]}");
        return Run({tool.string(), "--headless", "--jobs", "1", "--bench",
                    (root / "bench.json").string(), "--answer=yes", "/A"},
                   work);
    }

    std::string Flash(int i) const {
        std::string flash = ReadFile(root / ("slot" + std::to_string(i) + ".bin"));
        // Bytes the file lacks read as erased flash, so a short or missing file still compares at
        // the full size of the part.
        flash.resize(kPartBytes, '\xFF');
        return flash;
    }

    // The smallest K in [low, high] whose cut leaves holds() true (a run that ends uncut
    // counts as past every point).
    std::uint64_t FirstCut(std::uint64_t low, std::uint64_t high,
                           const std::function<bool()>& holds) const {
        while (low < high) {
            const std::uint64_t mid = low + (high - low) / 2;
            Reset();
            // The order matters: holds() looks at the flash this run left, and is asked only when
            // the run was really cut.
            if (RunOnce(mid) != kCutStatus || holds()) {
                high = mid;
            } else {
                low = mid + 1;
            }
        }
        return low;
    }
};

std::string MakeImage(const fs::path& mkimage, const fs::path& file, const char* version,
                      int seed) {
    const std::string command = "'" + mkimage.string() + "' --out '" + file.string() +
                                "' --size 64K --version '" + version + "' --seed " +
                                std::to_string(seed) + " >/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "crashsweep: %s failed\n", command.c_str());
        std::exit(2);
    }
    return ReadFile(file);
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t stride = 4000, dense = 500;
    bool secondCut = false, keepDir = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--stride" && i + 1 < argc) {
            stride = std::max<std::uint64_t>(1, std::strtoull(argv[++i], nullptr, 10));
        } else if (arg == "--dense" && i + 1 < argc) {
            dense = std::max<std::uint64_t>(1, std::strtoull(argv[++i], nullptr, 10));
        } else if (arg == "--second-cut") {
            secondCut = true;
        } else if (arg == "--keep-dir") {
            keepDir = true;
        } else {
            std::fprintf(
                stderr, "usage: crashsweep [--stride N] [--dense N] [--second-cut] [--keep-dir]\n");
            return 2;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    const fs::path binary = NIMBREL_BINARY_DIR;
    char pattern[] = "/tmp/crashsweep-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("crashsweep: mkdtemp");
        return 2;
    }
    Machine m;
    m.root = pattern;
    m.work = m.root / "work";
    m.tool = binary / "nimbrelwin";
    fs::create_directories(m.work);
    m.old[0] = MakeImage(binary / "mkimage", m.root / "old0.bin", "12 34 56 00 01 01", 5);
    m.old[1] = MakeImage(binary / "mkimage", m.root / "old1.bin", "12 34 56 00 01 03", 6);
    const std::string image =
        MakeImage(binary / "mkimage", m.work / "fw.bin", "12 34 56 00 01 02", 9);
    for (int i = 0; i < 2; ++i) {
        std::string& e = m.expected[i];
        e = image;
        e.resize(kPartBytes, '\xFF');
        e.replace(kConfig, kConfigLength, m.old[i].substr(kConfig, kConfigLength));
        e.replace(kRecord, kRecordLength, m.old[i].substr(kRecord, kRecordLength));
    }

    // The whole run's length, then each controller's erase and the end of its tables.
    std::uint64_t total = 1;
    for (;; total *= 2) {
        m.Reset();
        if (m.RunOnce(total) != kCutStatus) {
            break;
        }
    }
    total = m.FirstCut(total / 2, total, [] { return false; });
    std::set<std::uint64_t> ks;
    for (std::uint64_t k = stride; k < total; k += stride) {
        ks.insert(k);
    }
    std::uint64_t denseSpan = 0;
    for (int i = 0; i < 2; ++i) {
        const std::string& old = m.old[i];
        const std::uint64_t erased = m.FirstCut(1, total, [&] {
            const std::string flash = m.Flash(i);
            return flash.substr(0, old.size()) != old;
        });
        const std::string tables = m.expected[i].substr(kRecord, kRecordLength);
        const std::uint64_t tablesDone = m.FirstCut(erased, total, [&] {
            return m.Flash(i).substr(kRecord, kRecordLength) == tables &&
                   m.Flash(i).substr(0, kRecord) == m.expected[i].substr(0, kRecord);
        });
        for (std::uint64_t k = erased - 1; k <= tablesDone + 1; k += dense) {
            ks.insert(k);
        }
        ks.insert(erased);
        ks.insert(tablesDone);
        denseSpan += tablesDone - erased + 1;
        std::printf("controller %d: erased at transfer %llu, tables written by %llu\n", i,
                    static_cast<unsigned long long>(erased),
                    static_cast<unsigned long long>(tablesDone));
    }

    std::uint64_t lost = 0, badRuns = 0;
    std::vector<std::uint64_t> lostAt;
    for (const std::uint64_t k : ks) {
        m.Reset();
        const int cut = m.RunOnce(k);
        if (secondCut) {
            m.RunOnce(k);
        }
        const int rerun = m.RunOnce(kNever);
        if (cut != kCutStatus || rerun != 0) {
            ++badRuns;
        }
        for (int i = 0; i < 2; ++i) {
            if (m.Flash(i) != m.expected[i]) {
                ++lost;
                lostAt.push_back(k);
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("run of %llu SPI transfers; K tried: %zu (every %llu, and every %llu over the "
                "%llu transfers from each erase to the end of its tables)%s\n",
                static_cast<unsigned long long>(total), ks.size(),
                static_cast<unsigned long long>(stride), static_cast<unsigned long long>(dense),
                static_cast<unsigned long long>(denseSpan),
                secondCut ? ", each recovery run cut again at the same K" : "");
    std::printf("slots lost: %llu of %zu; runs that did not end as expected: %llu; time: %.1f s\n",
                static_cast<unsigned long long>(lost), ks.size() * 2,
                static_cast<unsigned long long>(badRuns), seconds);
    for (const std::uint64_t k : lostAt) {
        std::printf("  lost at K %llu\n", static_cast<unsigned long long>(k));
    }
    if (!keepDir) {
        fs::remove_all(m.root);
    } else {
        std::printf("scratch folder: %s\n", m.root.c_str());
    }
    return lost == 0 && badRuns == 0 ? 0 : 1;
}
