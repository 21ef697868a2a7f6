#pragma once
// The bench's state, shared by its construction/inspection half and its bus-access half.

#include "sim/Bench.h"
#include "sim/BenchJournal.h"
#include "sim/BenchSpec.h"
#include "sim/PciFunction.h"
#include "sim/SpiEngineModel.h"
#include "sim/SpiFlashModel.h"
#include "sim/WindowHandles.h"

#include <memory>
#include <vector>

namespace nimbrel::sim {

struct BenchController {
    std::size_t device = 0;
    std::unique_ptr<SpiFlashModel> flash; // owned here so the engine's pointer stays put
    std::unique_ptr<SpiEngineModel> engine;
    bool mapFails = false;
};

struct Bench::Impl {
    Impl() : journal(std::nullopt) {}

    // Bus access costs, in nanoseconds of virtual time.
    std::uint64_t configReadNs = 0, configWriteNs = 0, mmioReadNs = 0, mmioWriteNs = 0;
    std::uint64_t nowNs = 0; // the virtual clock
    std::uint64_t busNs = 0; // the part of it spent on bus accesses
    BusCounters total;       // since the bench was loaded
    BusCounters baseline;    // at the last ResetCounters
    std::uint64_t badAccesses = 0;

    std::vector<std::int32_t> byLocation;   // 65536 entries: device index, or -1
    std::vector<PciFunction> functions;     // by device
    std::vector<std::int32_t> controllerOf; // by device: index into controllers, or -1
    std::vector<BenchController> controllers;
    std::vector<BenchDeviceInfo> infos;
    std::vector<FlashContentSpec> contents; // by device, for persisting
    WindowHandles windows;

    BenchJournal journal;
    bool deviceListFails = false;
    bool consoleFails = false;
    bool fileWrites = true;
    std::string fileProblem;

    std::vector<std::uint8_t> noFlash; // handed out for a device without a flash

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
};

} // namespace nimbrel::sim
