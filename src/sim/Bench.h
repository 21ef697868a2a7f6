#pragma once
// The simulated bench: a whole machine (PCI functions, Orvik controllers, SPI flash parts)
// described by a bench file, behind the same interfaces as the real machine.

#include "platform/MillisecondClock.h"
#include "platform/SideBySideWork.h"
#include "platform/VeskIo.h"
#include "sim/BenchTypes.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::sim {

// What a bench device looks like from outside the PCI bus (device list, registry, console).
struct BenchDeviceInfo {
    std::uint8_t bus = 0, device = 0, function = 0;
    std::uint16_t vendorId = 0, deviceId = 0, subsystemVendorId = 0, subsystemId = 0;
    std::uint8_t revision = 0;
    std::string instanceId;
    bool registryWriteFails = false;
    bool isController = false; // has an SPI engine (Orvik IDs)
};

class Bench final : public VeskIo, public MillisecondClock, public SideBySideWork {
  public:
    // A bench file; on failure returns nullptr and error names the file and the field.
    static std::unique_ptr<Bench> FromFile(const std::filesystem::path& file, std::string& error);
    // Bench JSON text; relative paths resolve against baseDir. Error messages name the text
    // as sourceName. Content files are read here; nothing is written until the bench persists
    // or journals.
    static std::unique_ptr<Bench> FromJson(std::string_view json,
                                           const std::filesystem::path& baseDir, std::string& error,
                                           std::string_view sourceName = "bench");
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
    // Each controller is one device with its own engine and flash, so workers on different
    // controllers share nothing but the configuration path, which the clocks model.
    bool ConcurrentUseSafe() const override { return true; }
    SideBySideWork* SideBySide() override { return this; }

    // SideBySideWork
    // Each worker runs on a clock of its own starting at the bench's time. At the end the
    // bench's clock moves on by the later of the workers' longest time and the time all their
    // configuration accesses took on the one configuration path.
    void BeginSideBySide(std::size_t workers) override;
    WorkerAccess SideBySideWorker(std::size_t worker) override;
    void SideBySideItem(std::size_t worker, std::size_t item) override;
    void EndSideBySide() override;

    // MillisecondClock: virtual time, advanced by every bus access; a pause just advances it.
    std::uint64_t NowMs() override;
    void PauseMs(std::uint32_t ms) override; // also journals "pause <ms>"
    std::uint64_t NowUs() const;

    // Inspection for tests, benchmarks and the other bench backends.
    BusCounters Counters() const;
    void ResetCounters();
    std::size_t OpenMappings() const;             // windows mapped and not unmapped
    std::size_t OutstandingGrantRequests() const; // controllers with REQUEST set
    std::size_t SelectedChips() const;            // flashes with chip select active
    // Register accesses through addresses in no open window, accesses of a width other than
    // 1, 2 or 4, and unmaps of something not mapped. Such accesses read all ones.
    std::uint64_t BadAccesses() const;

    const std::vector<BenchDeviceInfo>& Devices() const; // bench-file order
    // Index into Devices() of the device at "BB:DD.F", if any.
    std::optional<std::size_t> FindDevice(std::string_view location) const;

    bool HasFlash(std::size_t device) const;
    // Flash of device index (must have a flash; otherwise an empty vector). Changes made
    // through it are persisted like those made over the bus.
    std::vector<std::uint8_t>& FlashMemory(std::size_t device);
    std::uint8_t FlashStatus(std::size_t device) const;
    // The flash's command frames and refusals, logged only while SetCommandLog is on.
    const std::vector<FlashCommand>& FlashCommands(std::size_t device) const;
    const std::vector<std::string>& RefusedCommands(std::size_t device) const;
    void SetCommandLog(std::size_t device, bool on); // off by default; keeps what was logged
    void ClearFlashLogs(std::size_t device);         // commands, refusals and the wire log
    void SetWireLog(std::size_t device, bool on);    // off by default; keeps what was logged
    const std::vector<WireEvent>& WireLog(std::size_t device) const;
    std::uint8_t ConfigByte(std::size_t device, std::uint8_t offset) const;

    // The folder of persisted flash contents and the journal (the bench's "persistIn").
    const std::filesystem::path& StateDirectory() const;
    // SPI transfers completed since the load; counted only on a bench with a power cut.
    std::uint64_t CountedTransfers() const;

    bool DeviceListFails() const;
    bool ConsoleFails() const;
    // The program's allocations the bench file makes fail (the program applies them).
    const MemoryFaultSpec& MemoryFaults() const;
    // The bench's "exitWaitsForFile": waits, in real time and for at most a minute, until
    // that file exists; returns at once without one.
    void WaitBeforeExit() const;
    // Appends one line to the journal file, if the bench names one.
    void Journal(std::string_view line);
    // Writes flash contents marked persist back to their files, if they changed.
    void Persist();
    // Off: neither persist nor journal touch any file (parsing-only users, fuzzing).
    void SetFileWritesEnabled(bool on);
    // Every flash file that could not be written back (the last try of each), then the
    // journal's first failure with the number of lines lost; empty when all were written.
    std::vector<std::string> FileProblems() const;

  private:
    Bench();
    struct Impl;
    class Lane;
    std::unique_ptr<Impl> impl_;
};

} // namespace nimbrel::sim
