#pragma once
// A machine without hardware: no PCI function answers, no device is present, nothing can be
// restarted, and registry keys cannot be created.

#include "platform/DeviceConsole.h"
#include "platform/DeviceEnumerator.h"
#include "platform/MachineRegistry.h"
#include "platform/MillisecondClock.h"
#include "platform/SystemRestart.h"
#include "platform/VeskIo.h"

#include <cstring>
#include <string>

namespace nimbrel::test {

class EmptyMachine final : public VeskIo,
                           public MillisecondClock,
                           public DeviceEnumerator,
                           public MachineRegistry,
                           public DeviceConsole,
                           public SystemRestart {
  public:
    explicit EmptyMachine(std::string reason) : reason_(std::move(reason)) {}

    void LoadVeskIODriver() override { ++loads; }
    void UnloadVeskIODriver() override { ++unloads; }
    std::uint8_t PCI_Read_BYTE(std::uint32_t, std::uint32_t, std::uint32_t,
                               std::uint32_t) override {
        // All ones is what a PCI configuration read gives when no function responds.
        return 0xFF;
    }
    void PCI_Write_Byte(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t) override {}
    // No memory is mapped behind this 0; ReadMEM and WriteMEM ignore the address, so using it is
    // harmless.
    MappedAddress MapVeskIO(std::uint32_t, std::uint32_t) override { return 0; }
    void UnmapVeskIO(MappedAddress, std::uint32_t) override {}
    void ReadMEM(MappedAddress, std::uint32_t size, void* buffer) override {
        // Only 1- and 4-byte reads are filled, a 4-byte one giving 0xFFFFFFFF; for other sizes the
        // buffer keeps its old content.
        if (buffer != nullptr && (size == 1 || size == 4)) {
            std::memset(buffer, 0xFF, size);
        }
    }
    void WriteMEM(MappedAddress, std::uint32_t, const void*) override {}
    std::string LoadProblem() const override { return reason_; }

    // Time only moves when something pauses; nothing here waits on hardware.
    std::uint64_t NowMs() override { return nowMs_; }
    // Advances the clock without sleeping, so a timeout loop ends quickly, provided it pauses
    // between looks at NowMs.
    void PauseMs(std::uint32_t ms) override { nowMs_ += ms; }

    // An engaged but empty list: the enumeration worked and found nothing.
    std::optional<InstanceIdList> PresentInstanceIds() override { return InstanceIdList{}; }
    std::unique_ptr<RegistryKey> CreateKey(std::string_view) override { return nullptr; }
    ToolProcess Launch(std::string_view, std::string_view) override { return 0; }
    void Wait(ToolProcess, std::uint32_t) override {}
    void RunInterpreter(std::string_view) override {}
    bool RestartMachine(std::uint32_t, std::string_view) override { return false; }

    int loads = 0;
    int unloads = 0;

  private:
    std::string reason_;
    std::uint64_t nowMs_ = 0;
};

} // namespace nimbrel::test
