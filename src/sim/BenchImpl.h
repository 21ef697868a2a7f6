#pragma once
// The bench's state, shared by its construction/inspection half and its bus-access half.

#include "sim/Bench.h"
#include "sim/BenchJournal.h"
#include "sim/BenchSpec.h"
#include "sim/BenchTimeline.h"
#include "sim/PciFunction.h"
#include "sim/PowerCut.h"
#include "sim/SpiEngineModel.h"
#include "sim/SpiFlashModel.h"
#include "sim/WindowHandles.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace nimbrel::sim {

struct BenchController {
    std::size_t device = 0;
    PciFunction* function = nullptr;      // functions[device], for the register path
    std::unique_ptr<SpiFlashModel> flash; // owned here so the engine's pointer stays put
    std::unique_ptr<SpiEngineModel> engine;
    bool mapFails = false;
};

// One worker of side-by-side work: the bench's bus and clock along a timeline of its own, used
// by one thread at a time. Aligned, so workers counting side by side never share a cache line.
class alignas(64) Bench::Lane final : public VeskIo, public MillisecondClock {
  public:
    Lane(Impl& bench, std::uint64_t startNs) : m_(bench), startNs_(startNs) {
        timeline_.startNs = startNs;
    }

    // Each item is timed on a line of its own from the section's start, so what it costs
    // does not depend on what this lane did before it.
    void StartItem(std::size_t item);
    // The items this lane worked on, each with its timeline; work outside any item counts as
    // one item after all the others.
    std::vector<std::pair<std::size_t, BenchTimeline>> Finish();

    void LoadVeskIODriver() override {}
    void UnloadVeskIODriver() override {}
    std::uint8_t PCI_Read_BYTE(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                               std::uint32_t offset) override;
    void PCI_Write_Byte(std::uint32_t bus, std::uint32_t device, std::uint32_t function,
                        std::uint32_t offset, std::uint32_t value) override;
    MappedAddress MapVeskIO(std::uint32_t physicalAddress, std::uint32_t length) override;
    void UnmapVeskIO(MappedAddress address, std::uint32_t length) override;
    void ReadMEM(MappedAddress address, std::uint32_t size, void* buffer) override;
    void WriteMEM(MappedAddress address, std::uint32_t size, const void* buffer) override;
    bool ConcurrentUseSafe() const override { return true; }

    std::uint64_t NowMs() override;
    void PauseMs(std::uint32_t ms) override;

  private:
    Impl& m_;
    std::uint64_t startNs_;
    BenchTimeline timeline_;
    std::optional<std::size_t> item_;
    std::vector<std::pair<std::size_t, BenchTimeline>> done_;
};

struct Bench::Impl {
    Impl() : journal(std::nullopt) {}

    BusCosts costs;
    BenchTimeline main;   // the bench's own time, with side-by-side work folded in
    BusCounters baseline; // at the last ResetCounters
    std::vector<std::unique_ptr<Lane>> lanes; // of the side-by-side work under way, if any
    std::size_t lanesTakenUp = 0;             // of those, how many a worker asked for
    // The thread that began the side-by-side work, and the items it took up itself (a lane
    // whose thread could not be started).
    std::thread::id sideBySideStarter;
    std::atomic<std::size_t> itemsOnStarter{0};

    std::vector<std::int32_t> byLocation; // 65536 entries: device index, or -1
    std::vector<PciFunction> functions;   // by device; never resized once built
    // 65536 entries: the configuration bytes at a bus location, all ones where none answers.
    std::vector<const std::uint8_t*> configAt;
    std::array<std::uint8_t, 256> absentConfig{};
    std::vector<std::int32_t> controllerOf; // by device: index into controllers, or -1
    std::vector<BenchController> controllers;
    std::vector<BenchDeviceInfo> infos;
    std::vector<FlashContentSpec> contents; // by device, for persisting
    WindowHandles windows;

    std::mutex fileMutex; // journal lines and the file problems, from any worker
    BenchJournal journal;
    bool deviceListFails = false;
    bool consoleFails = false;
    MemoryFaultSpec memory;
    std::filesystem::path exitWaitsForFile;
    bool fileWrites = true;
    std::map<std::size_t, std::string> fileProblems; // by device: its flash file's last failure
    std::string journalProblem;                      // the first failed journal append
    std::uint64_t lostJournalLines = 0;

    std::vector<std::uint8_t> noFlash;  // handed out for a device without a flash
    std::filesystem::path stateDir;     // where persisted contents live
    std::unique_ptr<PowerCut> powerCut; // only when the bench file asks for one

    // The power fails: every persisted flash is written as the chips hold it now, the journal
    // says so, and the process ends with 137 at once.
    [[noreturn]] void CutPower(std::uint64_t transfers);

    // Points the look-up tables at the built functions.
    void LinkFunctions() {
        absentConfig.fill(0xFF);
        configAt.assign(byLocation.size(), absentConfig.data());
        for (std::size_t key = 0; key < byLocation.size(); ++key) {
            if (byLocation[key] >= 0) {
                configAt[key] = functions[static_cast<std::size_t>(byLocation[key])].config.data();
            }
        }
        for (BenchController& c : controllers) {
            c.function = &functions[c.device];
        }
    }

    // Device index at a bus location (only the low byte of each part counts), or -1.
    std::int32_t FunctionAt(std::uint32_t bus, std::uint32_t device, std::uint32_t function) const {
        const std::uint32_t d = device & 0xFF;
        const std::uint32_t f = function & 0xFF;
        if (d > 31 || f > 7) {
            return -1;
        }
        return byLocation[((bus & 0xFF) << 8) | (d << 3) | f];
    }

    BenchController* ControllerOf(std::size_t device) {
        if (device >= controllerOf.size() || controllerOf[device] < 0) {
            return nullptr;
        }
        return &controllers[static_cast<std::size_t>(controllerOf[device])];
    }
    const BenchController* ControllerOf(std::size_t device) const {
        return const_cast<Impl*>(this)->ControllerOf(device);
    }
    SpiFlashModel* FlashOf(std::size_t device) const {
        const BenchController* c = ControllerOf(device);
        return c ? c->flash.get() : nullptr;
    }

    // The bus, for the bench itself and its side-by-side lanes: each access counts on the
    // caller's timeline.
    std::uint8_t ConfigRead(BenchTimeline& t, std::uint32_t bus, std::uint32_t device,
                            std::uint32_t function, std::uint32_t offset);
    void ConfigWrite(BenchTimeline& t, std::uint32_t bus, std::uint32_t device,
                     std::uint32_t function, std::uint32_t offset, std::uint32_t value);
    MappedAddress Map(std::uint32_t physicalAddress, std::uint32_t length);
    void Unmap(BenchTimeline& t, MappedAddress address, std::uint32_t length);
    // Writes a persisted flash that changed back to its file (a failure is kept for saying).
    void PersistController(const BenchController& c);
    void RegisterRead(BenchTimeline& t, MappedAddress address, std::uint32_t size, void* buffer);
    void RegisterWrite(BenchTimeline& t, MappedAddress address, std::uint32_t size,
                       const void* buffer);
    // The controller answering at address, or null (the access is then counted as bad).
    BenchController* DecodeWindow(BenchTimeline& t, MappedAddress address, std::uint32_t size,
                                  const void* buffer, std::uint32_t& offset);

    // Appends a journal line; safe from any worker.
    void Journal(std::string_view line);
};

} // namespace nimbrel::sim
