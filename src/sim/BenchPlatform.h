#pragma once
// The bench's device list, registry, device console and machine restart, all journaled.

#include "platform/DeviceConsole.h"
#include "platform/DeviceEnumerator.h"
#include "platform/MachineRegistry.h"
#include "platform/MillisecondClock.h"
#include "platform/SystemRestart.h"
#include "sim/Bench.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::sim {

class BenchPlatform {
  public:
    explicit BenchPlatform(Bench& bench);
    ~BenchPlatform();
    BenchPlatform(const BenchPlatform&) = delete;
    BenchPlatform& operator=(const BenchPlatform&) = delete;

    DeviceEnumerator& Devices();
    MachineRegistry& Registry(); // in memory; keys and value names compare case-insensitively
    DeviceConsole& Console();    // nothing runs; launches start unless the bench says they fail
    SystemRestart& Restart();    // only journals the request
    MillisecondClock& Clock();   // the bench's virtual clock, with every pause journaled

    // What the registry holds, for tests.
    std::optional<std::uint32_t> StoredDword(std::string_view keyPath,
                                             std::string_view valueName) const;
    std::size_t StoredValueCount() const;
    // Every journal line of this platform's devices and of pauses through Clock(), in order.
    const std::vector<std::string>& JournalLines() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace nimbrel::sim
