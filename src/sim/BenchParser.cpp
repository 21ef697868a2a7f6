#include "sim/BenchParser.h"
#include "platform/Utf8Path.h"

#include <algorithm>
#include <cstdio>

namespace nimbrel::sim {

namespace {

constexpr double kMaxLatencyUs = 1e6;
constexpr std::uint32_t kBarMask = 0xFFFFFFF1;
// A register window is taken to start 4 KB above its BAR and to span 4 KB: a BAR of 0x90000000
// gives 0x90001000 to 0x90001FFF.
constexpr std::uint64_t kWindowOffset = 0x1000;
constexpr std::uint64_t kWindowLength = 0x1000;
// All flashes of one bench together; 16 parts of the largest size fit.
constexpr std::uint64_t kMaxTotalFlash = std::uint64_t{256} << 20;
// Default BARs: 16 KB apart from here, clear of every BAR the file gives.
constexpr std::uint64_t kDefaultBarStart = 0x90000000;
constexpr std::uint64_t kDefaultBarStep = 0x4000;

std::string Hex32(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// Latencies that the object leaves out keep the values already in out.
bool ParseLatency(const Json& value, const std::string& field, LatencySpec& out,
                  FieldErrors& errors) {
    if (!ExpectObject(value, field, errors) ||
        !CheckKnownFields(value, field,
                          {"configReadUs", "configWriteUs", "mmioReadUs", "mmioWriteUs"}, errors)) {
        return false;
    }
    // A new latency needs an entry here and in the list of known names above, or it is rejected
    // before this table is reached.
    const std::pair<std::string_view, double*> fields[] = {
        {"configReadUs", &out.configReadUs},
        {"configWriteUs", &out.configWriteUs},
        {"mmioReadUs", &out.mmioReadUs},
        {"mmioWriteUs", &out.mmioWriteUs},
    };
    for (const auto& [key, target] : fields) {
        if (const Json* v = FindField(value, key);
            v && !ReadReal(*v, FieldPath(field, key), kMaxLatencyUs, *target, errors)) {
            return false;
        }
    }
    return true;
}

// Locations unique; controller windows apart; every device without a bar0 gets its own.
bool CheckDevices(std::vector<DeviceSpec>& devices, FieldErrors& errors) {
    // One slot for each 16-bit location, holding the index of the device that claimed it, or -1
    // while it is free.
    std::vector<std::int32_t> byLocation(65536, -1);
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto& d = devices[i];
        // Bus 1, device 2, function 3 gives 0x0113. The index is unique and inside the table only
        // for device numbers below 32 and functions below 8, which this code relies on.
        const std::size_t key =
            (std::size_t{d.bus} << 8) | (std::size_t{d.device} << 3) | d.function;
        if (byLocation[key] >= 0) {
            return errors.Fail(FieldPath(ItemPath("devices", i), "location"),
                               "already used by " +
                                   ItemPath("devices", static_cast<std::size_t>(byLocation[key])));
        }
        byLocation[key] = static_cast<std::int32_t>(i);
    }

    std::vector<std::pair<std::uint64_t, std::size_t>> windows; // window address, device
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // A BAR that masks to zero claims no window, so several devices may have one.
        if (devices[i].bar0 && (*devices[i].bar0 & kBarMask) != 0) {
            windows.emplace_back((*devices[i].bar0 & kBarMask) + kWindowOffset, i);
        }
    }
    // All windows have the same length, so once they are sorted, an overlap between any two
    // implies one between neighbours, and the loop need only compare pairs.
    std::sort(windows.begin(), windows.end());
    for (std::size_t k = 1; k < windows.size(); ++k) {
        const auto& [a, first] = windows[k - 1];
        const auto& [b, second] = windows[k];
        // Sorting guarantees b >= a, so the unsigned subtraction cannot wrap. Windows at
        // 0x90001000 and 0x90001800 are 0x800 apart and fail; exactly 0x1000 apart is accepted.
        if (b - a < kWindowLength) {
            // Address order may differ from file order, so the error is placed on the device
            // listed later and refers back to the earlier one.
            const std::size_t later = std::max(first, second);
            const std::size_t earlier = std::min(first, second);
            return errors.Fail(FieldPath(ItemPath("devices", later), "bar0"),
                               Hex32(*devices[later].bar0) +
                                   ": its register window overlaps "
                                   "that of " +
                                   ItemPath("devices", earlier));
        }
    }

    std::uint64_t candidate = kDefaultBarStart;
    // Looks up the first given window that ends after this one starts, then tests whether it
    // begins before this one ends. For a bar of 0x90000000 the window is 0x90001000 and the search
    // starts at 0x90000001: a window at 0x90001800 clashes, one at 0x90002000 does not.
    auto clashes = [&](std::uint64_t bar) {
        const std::uint64_t window = bar + kWindowOffset;
        auto it = std::lower_bound(
            windows.begin(), windows.end(),
            std::make_pair(window >= kWindowLength ? window - kWindowLength + 1 : 0,
                           std::size_t{0}));
        return it != windows.end() && it->first < window + kWindowLength;
    };
    // Defaults are not added to windows. They stay apart because candidate only moves forward, by
    // a step larger than a window.
    for (auto& d : devices) {
        if (d.bar0) {
            continue;
        }
        while (clashes(candidate)) {
            candidate += kDefaultBarStep;
        }
        // 0xFFFFC000 is the last step that fits in 32 bits. Being 64 bits wide, candidate passes
        // it without wrapping, and the test must come before the narrowing cast.
        if (candidate > 0xFFFFC000) {
            return errors.Fail("devices", "no free address left for a default bar0");
        }
        d.bar0 = static_cast<std::uint32_t>(candidate);
        candidate += kDefaultBarStep;
    }
    return true;
}

} // namespace

bool ParseBench(std::string_view text, const std::filesystem::path& baseDir,
                const std::string& source, BenchSpec& out, std::string& error) {
    FieldErrors errors(source);
    Json root;
    try {
        root = Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        std::string what = e.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (auto close = what.find("] ");
            what.rfind("[json.exception", 0) == 0 && close != std::string::npos) {
            what.erase(0, close + 2);
        }
        errors.Fail("", "not valid JSON: " + what);
        error = errors.Message();
        return false;
    }

    BenchSpec spec;
    bool ok = [&] {
        if (!ExpectObject(root, "", errors) ||
            !CheckKnownFields(root, "",
                              {"latency", "journal", "persistIn", "powerCut", "deviceListFails",
                               "consoleFails", "memory", "exitWaitsForFile", "devices"},
                              errors)) {
            return false;
        }
        if (const Json* v = FindField(root, "latency");
            v && !ParseLatency(*v, "latency", spec.latency, errors)) {
            return false;
        }
        BenchPaths paths{baseDir, baseDir, false};
        if (const Json* v = FindField(root, "persistIn")) {
            std::string where;
            if (!ReadText(*v, "persistIn", where, errors)) {
                return false;
            }
            if (where == "currentDirectory") {
                std::error_code ec;
                paths.stateDir = std::filesystem::current_path(ec);
                if (ec) {
                    return errors.Fail("persistIn", "the current directory is unknown");
                }
                paths.stateApart = true;
            } else if (where != "benchDirectory") {
                return errors.Fail("persistIn",
                                   "expected \"benchDirectory\" or \"currentDirectory\"");
            }
        }
        spec.stateDir = paths.stateDir;
        if (const Json* v = FindField(root, "powerCut")) {
            if (!ExpectObject(*v, "powerCut", errors) ||
                !CheckKnownFields(*v, "powerCut", {"afterTransfers"}, errors)) {
                return false;
            }
            const Json* k = FindField(*v, "afterTransfers");
            if (!k) {
                return errors.Fail("powerCut.afterTransfers", "missing");
            }
            std::uint64_t transfers = 0;
            if (!ReadUnsigned(*k, "powerCut.afterTransfers", 0xFFFFFFFFFFFFull, transfers,
                              errors)) {
                return false;
            }
            if (transfers == 0) {
                return errors.Fail("powerCut.afterTransfers", "must be 1 or more");
            }
            spec.powerCutAfterTransfers = transfers;
        }
        if (const Json* v = FindField(root, "journal")) {
            std::string name;
            if (!ReadText(*v, "journal", name, errors)) {
                return false;
            }
            if (name.empty()) {
                return errors.Fail("journal", "empty file name");
            }
            spec.journal = paths.stateDir / PathFromUtf8(name);
        }
        if (const Json* v = FindField(root, "exitWaitsForFile")) {
            std::string name;
            if (!ReadPlainFileName(*v, "exitWaitsForFile", name, errors)) {
                return false;
            }
            spec.exitWaitsForFile = paths.benchDir / name;
        }
        if (const Json* v = FindField(root, "deviceListFails");
            v && !ReadBool(*v, "deviceListFails", spec.deviceListFails, errors)) {
            return false;
        }
        if (const Json* v = FindField(root, "consoleFails");
            v && !ReadBool(*v, "consoleFails", spec.consoleFails, errors)) {
            return false;
        }
        if (const Json* v = FindField(root, "memory")) {
            if (!ExpectObject(*v, "memory", errors) ||
                !CheckKnownFields(*v, "memory", {"failProgressReport", "failImageCopies"},
                                  errors)) {
                return false;
            }
            if (const Json* k = FindField(*v, "failProgressReport");
                k && !ReadUnsigned(*k, "memory.failProgressReport", 0xFFFFFFFFFFFFull,
                                   spec.memory.failProgressReport, errors)) {
                return false;
            }
            if (const Json* k = FindField(*v, "failImageCopies");
                k && !ReadU32(*k, "memory.failImageCopies", spec.memory.failImageCopies, errors)) {
                return false;
            }
        }
        const Json* devices = FindField(root, "devices");
        if (!devices) {
            return errors.Fail("devices", "missing");
        }
        if (!devices->is_array()) {
            return errors.Fail("devices", "expected a list of devices");
        }
        spec.devices.reserve(devices->size());
        std::uint64_t flashBytes = 0;
        for (std::size_t i = 0; i < devices->size(); ++i) {
            DeviceSpec device;
            if (!ParseDevice((*devices)[i], ItemPath("devices", i), paths, device, errors)) {
                return false;
            }
            flashBytes += device.flash ? device.flash->sizeBytes : 0;
            if (flashBytes > kMaxTotalFlash) {
                return errors.Fail(FieldPath(FieldPath(ItemPath("devices", i), "flash"), "sizeKB"),
                                   "the flashes of the bench come to more than 256 MB");
            }
            spec.devices.push_back(std::move(device));
        }
        return CheckDevices(spec.devices, errors);
    }();
    if (!ok) {
        error = errors.Message();
        return false;
    }
    out = std::move(spec);
    return true;
}

} // namespace nimbrel::sim
