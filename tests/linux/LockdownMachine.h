#pragma once
// The real machine's backends on a fake sysfs tree with two Orvik controllers (03:00.0 and
// 04:00.0), its file calls failing where the test says, and the dialog's context on it.

#include "FakeSysfs.h"
#include "FaultingFileCalls.h"

#include "app/AppContext.h"
#include "app/Settings.h"
#include "platform/MillisecondClock.h"
#include "platform/linux/LinuxMachine.h"

#include <atomic>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace nimbrel::test {

// Half a second passes at every look: a grant that never comes (the fake registers are
// plain file bytes) is given up at once instead of after three seconds of real time.
class LeapingClock final : public MillisecondClock {
  public:
    std::uint64_t NowMs() override { return now_ += 500; }
    void PauseMs(std::uint32_t ms) override { now_ += ms; }

  private:
    std::atomic<std::uint64_t> now_{0};
};

class LockdownMachine {
  public:
    LockdownMachine() {
        for (const auto& [name, bar] :
             {std::pair{"0000:03:00.0", 0xF7A00000ULL}, std::pair{"0000:04:00.0", 0xF7B00000ULL}}) {
            FakePciFunction f;
            f.name = name;
            f.vendorId = 0xE1A5;
            f.deviceId = 0xC512;
            f.bars = {FakeBar{0, bar, 0x4000}};
            dirs.push_back(sys.AddFunction(f));
        }
        std::filesystem::create_directories(Work());
    }

    void SetLockdown(std::string_view text) { sys.WriteFile("sys/kernel/security/lockdown", text); }
    // Erase only, both controllers selected.
    void ChooseErase() {
        UpdateOptions options;
        options.eraseOnly = 1;
        options.deviceSelected[0] = 1;
        options.deviceSelected[1] = 1;
        SaveSettings(SettingsPathFor(Work().string()), options);
    }
    std::filesystem::path Work() const { return sys.Base() / "work"; }

    // The context for one run with `arguments` and the process's effective capabilities
    // `caps`; the machine lives as long as this object.
    AppContext& Context(std::string arguments, std::uint64_t caps = kAllCaps) {
        machine = std::make_unique<linux_platform::LinuxMachine>(
            linux_platform::LinuxMachineOptions{
                .sysfsRoot = sys.Root(),
                .registryRoot = sys.Base() / "registry",
                .mountTables = {sys.Base() / "no-mountinfo", sys.Base() / "no-swaps"},
                .processStatus = sys.WriteProcStatus(caps),
                .fileCalls = &calls},
            err);
        app = std::make_unique<AppContext>(AppContext{
            machine->io, clock, machine->systemRestart, machine->devices, machine->registry,
            machine->console, Work().string(), std::move(arguments), out, err});
        return *app;
    }

    // Config and resource0 writes, opens for writing and maps tried on the controllers' files.
    int WritesTried() const {
        return calls.Attempts(FileCall::Pwrite, "config") +
               calls.Attempts(FileCall::OpenForWriting, "config") +
               calls.Attempts(FileCall::OpenForWriting, "resource0") +
               calls.Attempts(FileCall::Map, "resource0");
    }

    FakeSysfs sys;
    std::vector<std::filesystem::path> dirs;
    FaultingFileCalls calls;
    LeapingClock clock;
    std::ostringstream out;
    std::ostringstream err;
    std::unique_ptr<linux_platform::LinuxMachine> machine;
    std::unique_ptr<AppContext> app;
};

// How often `words` stand in `text`.
inline int Occurrences(const std::string& text, std::string_view words) {
    int count = 0;
    for (std::size_t at = text.find(words); at != std::string::npos;
         at = text.find(words, at + words.size())) {
        ++count;
    }
    return count;
}

} // namespace nimbrel::test
