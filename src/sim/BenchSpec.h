#pragma once
// A bench file, checked and decoded: what the bench builds its machine from.

#include "sim/BenchChips.h"
#include "sim/BenchTypes.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::sim {

struct LatencySpec {
    double configReadUs = 1.0;
    double configWriteUs = 1.0;
    double mmioReadUs = 0.5;
    double mmioWriteUs = 0.1;
};

enum class PmCapability { First, Second, None, NoList, Loop };

struct GrantSpec {
    bool never = false;
    std::uint32_t afterPolls = 0;
    std::uint32_t fromRequest = 1; // 1 = the first request is granted
    // Non-empty: from the waitFromRequest-th request on, setting REQUEST waits, in real time,
    // until this file exists (at most a minute), so a test can hold a controller back until it
    // has done something.
    std::filesystem::path waitForFile;
    std::uint32_t waitFromRequest = 1;
};

struct TransferSpec {
    bool stuck = false;
    std::uint32_t idleAfterPolls = 0;
    // The engine stops (GO never clears) at the start of the transfer after this many; absent:
    // never. Counted from the bench's load, across access cycles.
    std::optional<std::uint32_t> stopAfterTransfers;
};

struct RegisterSpec {
    std::uint8_t spiCfg = 0x0E;
    std::uint8_t ctrlSpare = 0;  // bits 6-7 in place
    std::uint8_t grantSpare = 0; // bits 2-7 in place
};

struct StuckBitsSpec {
    std::uint32_t address = 0;
    std::uint8_t mask = 0;
};

struct FlashFaultSpec {
    bool noAnswer = false;
    std::vector<StuckBitsSpec> stuckBits;
    std::uint32_t failFirstErases = 0;
    std::uint32_t failFirstPrograms = 0;
    bool busyStuck = false;
    bool latchNeverSets = false;
};

struct FlashContentSpec {
    enum class Kind { Erased, Fill, File };
    Kind kind = Kind::Erased;
    std::uint8_t fill = 0xFF;
    std::filesystem::path file; // resolved against the bench folder
    std::vector<std::uint8_t> fileBytes;
    bool persist = false;
};

struct FlashSpec {
    // The named chip, or a generic one for an ID alone; the fields below override it.
    BenchChip chip{};
    bool listed = false;
    std::uint32_t sizeBytes = 0; // real size
    ProgramMode program = ProgramMode::Page;
    std::uint32_t pageSize = 0; // real program page
    std::optional<std::array<std::uint8_t, 3>> jedecAnswer;
    std::optional<std::array<std::uint8_t, 3>> signatureAnswer;
    bool protectedAtPowerUp = false;
    ChipTiming timing;
    FlashFaultSpec faults;
    FlashContentSpec content;
};

struct DeviceSpec {
    std::uint8_t bus = 0, device = 0, function = 0;
    std::uint16_t vendorId = 0, deviceId = 0;
    std::uint16_t subsystemVendorId = 0, subsystemId = 0;
    std::uint8_t revision = 0;
    std::optional<std::string> instanceId;
    bool multiFunction = false;
    std::optional<std::uint32_t> bar0;
    std::uint8_t command = 0x06;
    bool versionFromFlash = false;
    std::array<std::uint8_t, 8> configVersion{};
    std::uint8_t powerState = 0; // 0..3 = D0..D3hot
    std::uint8_t pmcsr = 0x08;   // bits 2-7
    PmCapability pmCapability = PmCapability::First;
    GrantSpec grant;
    TransferSpec transfer;
    RegisterSpec registers;
    bool mapFails = false;
    bool registryWriteFails = false;
    std::optional<FlashSpec> flash;
};

struct BenchSpec {
    LatencySpec latency;
    std::optional<std::filesystem::path> journal;
    // Where persisted contents and the journal live (the bench folder or the current one).
    std::filesystem::path stateDir;
    // The power fails when this many SPI transfers of all controllers have completed since
    // the bench was loaded; absent: never.
    std::optional<std::uint64_t> powerCutAfterTransfers;
    bool deviceListFails = false;
    bool consoleFails = false;
    MemoryFaultSpec memory;
    // Non-empty: the program, its front end done, waits for this file before it ends.
    std::filesystem::path exitWaitsForFile;
    std::vector<DeviceSpec> devices;
};

// Vendor and device IDs of the controllers that carry an SPI engine. Kept apart from the
// scanner's own table on purpose: the bench must not share the code it checks.
bool IsOrvikController(std::uint16_t vendorId, std::uint16_t deviceId);

} // namespace nimbrel::sim
