#include "sim/BenchPlatform.h"

#include <algorithm>
#include <map>
#include <string>

namespace nimbrel::sim {
namespace {

// Changes only A to Z, whatever the locale; other bytes, such as those of UTF-8 sequences, stay as
// they are.
std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lower;
}

// The non-empty components of a backslash path, lower-cased: how the registry compares keys.
std::vector<std::string> KeyComponents(std::string_view path) {
    // Leading, doubled and trailing backslashes leave no trace: "\A\\b\" and "a\b" both give "a",
    // "b".
    std::vector<std::string> parts;
    while (!path.empty()) {
        const std::size_t cut = path.find('\\');
        const std::string_view part = path.substr(0, cut);
        if (!part.empty()) {
            parts.push_back(AsciiLower(part));
        }
        path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
    }
    return parts;
}

// The last component gets a backslash too, so a value name can be appended directly: "a", "b"
// gives "a\b\", and "start" then makes "a\b\start".
std::string JoinKey(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) {
        joined.append(part).push_back('\\');
    }
    return joined;
}

struct Core {
    explicit Core(Bench& b) : bench(b) {}

    void Journal(std::string line) {
        // The bench gets the line first, because the next statement moves it away.
        bench.Journal(line);
        lines.push_back(std::move(line));
    }

    // True when the key lies under the device key of a device whose registry writes fail.
    bool WriteFails(const std::vector<std::string>& key) const {
        for (const BenchDeviceInfo& device : bench.Devices()) {
            if (!device.registryWriteFails) {
                continue;
            }
            std::vector<std::string> deviceKey = KeyComponents("SYSTEM\\CurrentControlSet\\Enum");
            for (std::string& part : KeyComponents(device.instanceId)) {
                deviceKey.push_back(std::move(part));
            }
            // Whole components are compared, so a device key ending in "1" does not cover a
            // sibling ending in "10". The size test must come first, or std::equal could read past
            // the end of key.
            if (key.size() >= deviceKey.size() &&
                std::equal(deviceKey.begin(), deviceKey.end(), key.begin())) {
                return true;
            }
        }
        return false;
    }

    Bench& bench;
    std::map<std::string, std::uint32_t> values; // lower-case "key\...\" + value name
    std::vector<std::string> lines;
    ToolProcess lastProcess = 0;
};

class BenchDeviceList final : public DeviceEnumerator {
  public:
    explicit BenchDeviceList(Core& state) : state_(state) {}
    std::optional<InstanceIdList> PresentInstanceIds() override {
        if (state_.bench.DeviceListFails()) {
            return std::nullopt;
        }
        InstanceIdList ids;
        for (const BenchDeviceInfo& device : state_.bench.Devices()) {
            ids.emplace_back(device.instanceId);
        }
        return ids;
    }

  private:
    Core& state_;
};

class BenchKey final : public RegistryKey {
  public:
    // The path is kept as spelled for the journal, and as components for storing and comparing.
    BenchKey(Core& state, std::string_view path)
        : state_(state), path_(path), components_(KeyComponents(path)) {}
    bool SetDword(std::string_view valueName, std::uint32_t data) override {
        const bool ok = !state_.WriteFails(components_);
        if (ok) {
            state_.values[JoinKey(components_) + AsciiLower(valueName)] = data;
        }
        // Failed writes are journaled as well, and leave any earlier value in place. Path and
        // value name are joined as given, so the backslash between them comes from the caller's
        // path.
        state_.Journal("registry HKLM\\" + path_ + std::string(valueName) + " REG_DWORD " +
                       std::to_string(data) + (ok ? " ok" : " failed"));
        return ok;
    }
    void Flush() override {}

  private:
    Core& state_;
    std::string path_;
    std::vector<std::string> components_;
};

class BenchRegistry final : public MachineRegistry {
  public:
    explicit BenchRegistry(Core& state) : state_(state) {}
    // Creating a key stores and journals nothing and succeeds even under a device whose writes
    // fail; the failure shows in SetDword.
    std::unique_ptr<RegistryKey> CreateKey(std::string_view keyPath) override {
        return std::make_unique<BenchKey>(state_, keyPath);
    }

  private:
    Core& state_;
};

class BenchConsole final : public DeviceConsole {
  public:
    explicit BenchConsole(Core& state) : state_(state) {}
    ToolProcess Launch(std::string_view file, std::string_view parameters) override {
        const bool fails = state_.bench.ConsoleFails();
        state_.Journal("console " + std::string(file) + " |" + std::string(parameters) + "| " +
                       (fails ? "failed" : "started"));
        // Zero stands for a failed launch. The first successful one returns 1, and failures use up
        // no number.
        return fails ? 0 : ++state_.lastProcess;
    }
    // Bench tools end as soon as they start.
    void Wait(ToolProcess, std::uint32_t) override {}
    // Journaled without regard to the bench's console failure switch.
    void RunInterpreter(std::string_view command) override {
        state_.Journal("interpreter " + std::string(command));
    }

  private:
    Core& state_;
};

class BenchRestart final : public SystemRestart {
  public:
    explicit BenchRestart(Core& state) : state_(state) {}
    // Returns to the caller like any other call, so the code after a restart request still runs.
    bool RestartMachine(std::uint32_t graceSeconds, std::string_view message) override {
        state_.Journal("restart-machine " + std::to_string(graceSeconds) + " \"" +
                       std::string(message) + "\"");
        return true;
    }

  private:
    Core& state_;
};

class BenchPauseClock final : public MillisecondClock {
  public:
    explicit BenchPauseClock(Core& state) : state_(state) {}
    std::uint64_t NowMs() override { return state_.bench.NowMs(); }
    // The bench journals the pause itself; here it is only kept with the other lines.
    void PauseMs(std::uint32_t ms) override {
        // Bypasses Core::Journal, which would send the bench a second line for the same pause.
        state_.lines.push_back("pause " + std::to_string(ms));
        state_.bench.PauseMs(ms);
    }

  private:
    Core& state_;
};

} // namespace

struct BenchPlatform::State {
    explicit State(Bench& bench)
        : core(bench), devices(core), registry(core), console(core), restart(core), clock(core) {}
    // Must stay the first member: members are built in declaration order, and the adapters below
    // take a reference to it.
    Core core;
    BenchDeviceList devices;
    BenchRegistry registry;
    BenchConsole console;
    BenchRestart restart;
    BenchPauseClock clock;
};

BenchPlatform::BenchPlatform(Bench& bench) : state_(std::make_unique<State>(bench)) {}
// Defined here, where State is complete, as unique_ptr needs in order to delete it.
BenchPlatform::~BenchPlatform() = default;

DeviceEnumerator& BenchPlatform::Devices() {
    return state_->devices;
}
MachineRegistry& BenchPlatform::Registry() {
    return state_->registry;
}
DeviceConsole& BenchPlatform::Console() {
    return state_->console;
}
SystemRestart& BenchPlatform::Restart() {
    return state_->restart;
}
MillisecondClock& BenchPlatform::Clock() {
    return state_->clock;
}

std::optional<std::uint32_t> BenchPlatform::StoredDword(std::string_view keyPath,
                                                        std::string_view valueName) const {
    const auto& values = state_->core.values;
    // Builds the lookup key just as SetDword does, so case and extra backslashes make no
    // difference.
    const auto it = values.find(JoinKey(KeyComponents(keyPath)) + AsciiLower(valueName));
    if (it == values.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::size_t BenchPlatform::StoredValueCount() const {
    return state_->core.values.size();
}

const std::vector<std::string>& BenchPlatform::JournalLines() const {
    // A live reference: lines journaled later appear in it too.
    return state_->core.lines;
}

} // namespace nimbrel::sim
