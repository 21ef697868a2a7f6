#pragma once
// The simulated bench: a whole machine (PCI functions, Orvik controllers, SPI flash parts)
// described by a bench file, behind the same interfaces as the real machine.

#include "hw/VeskIo.h"
#include "platform/MillisecondClock.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::sim {

struct BusCounters {
    std::uint64_t configReads = 0;
    std::uint64_t configWrites = 0;
    std::uint64_t registerReads = 0;
    std::uint64_t registerWrites = 0;
    bool operator==(const BusCounters&) const = default;
};

// One event on a controller's SPI wire, recorded while the wire log is on.
struct WireEvent {
    enum class Kind { Select, Deselect, Transmit, Receive };
    Kind kind;
    std::vector<std::uint8_t> bytes; // bytes shifted out (Transmit) or in (Receive)
    bool operator==(const WireEvent&) const = default;
};

// One chip-select frame as the flash saw it.
struct FlashCommand {
    std::uint8_t opcode = 0;
    std::uint32_t address = 0;     // for addressed commands, else 0
    std::uint32_t dataLength = 0;  // bytes streamed after opcode (and address)
    bool refused = false;          // no latch, protected block, busy
};

// What a bench device looks like from outside the PCI bus (device list, registry, console).
struct BenchDeviceInfo {
    std::uint8_t bus = 0, device = 0, function = 0;
    std::uint16_t vendorId = 0, deviceId = 0, subsystemVendorId = 0, subsystemId = 0;
    std::uint8_t revision = 0;
    std::string instanceId;
    bool registryWriteFails = false;
    bool isController = false; // has an SPI engine (Orvik IDs)
};

class Bench final : public VeskIo, public MillisecondClock {
public:
    // A bench file; on failure returns nullptr and error names the file and the field.
    static std::unique_ptr<Bench> FromFile(const std::filesystem::path& file, std::string& error);
    // Bench JSON text; relative paths resolve against baseDir.
    static std::unique_ptr<Bench> FromJson(std::string_view json,
                                           const std::filesystem::path& baseDir,
                                           std::string& error);
    ~Bench() override; // persists flash contents marked persist

    // VeskIo
    void LoadVeskIODriver() override;
    void UnloadVeskIODriver() override; // persists flash, writes the journal's stats line
    std::uint8_t PCI_Read_BYTE(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                               std::uint32_t offset) override;
    void PCI_Write_Byte(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                        std::uint32_t offset, std::uint32_t value) override;
    MappedAddress MapVeskIO(std::uint32_t physicalAddress, std::uint32_t length) override;
    void UnmapVeskIO(MappedAddress address, std::uint32_t length) override;
    void ReadMEM(MappedAddress address, std::uint32_t size, void* buffer) override;
    void WriteMEM(MappedAddress address, std::uint32_t size, const void* buffer) override;

    // MillisecondClock: virtual time, advanced by every bus access; a pause just advances it.
    std::uint64_t NowMs() override;
    void PauseMs(std::uint32_t ms) override;
    std::uint64_t NowUs() const;

    // Inspection for tests, benchmarks and the other bench backends.
    BusCounters Counters() const;
    void ResetCounters();
    std::size_t OpenMappings() const;          // windows mapped and not unmapped
    std::size_t OutstandingGrantRequests() const; // controllers with REQUEST set
    std::size_t SelectedChips() const;         // flashes with chip select active

    const std::vector<BenchDeviceInfo>& Devices() const; // bench-file order
    // Index into Devices() of the device at "BB:DD.F", if any.
    std::optional<std::size_t> FindDevice(std::string_view location) const;

    // Flash of device index (must have a flash).
    std::vector<std::uint8_t>& FlashMemory(std::size_t device);
    std::uint8_t FlashStatus(std::size_t device) const;
    const std::vector<FlashCommand>& FlashCommands(std::size_t device) const;
    const std::vector<std::string>& RefusedCommands(std::size_t device) const;
    void ClearFlashLogs(std::size_t device);
    void SetWireLog(std::size_t device, bool on);
    const std::vector<WireEvent>& WireLog(std::size_t device) const;
    std::uint8_t ConfigByte(std::size_t device, std::uint8_t offset) const;

    bool DeviceListFails() const;
    bool ConsoleFails() const;
    // Appends one line to the journal file, if the bench names one.
    void Journal(std::string_view line);
    // Writes flash contents marked persist back to their files.
    void Persist();

private:
    Bench();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace nimbrel::sim
