#pragma once
// A controller's SPI engine as the host sees it through the register window: data, control,
// grant and configuration registers with their bit behaviour.

#include "sim/BenchSpec.h"
#include "sim/BenchTypes.h"
#include "sim/PowerCut.h"
#include "sim/SpiFlashModel.h"

#include <array>
#include <cstdint>
#include <vector>

namespace nimbrel::sim {

inline constexpr std::uint32_t kRegSpiData = 0xB00;
inline constexpr std::uint32_t kRegSpiCtrl = 0xB04;
inline constexpr std::uint32_t kRegSpiGrant = 0xB06;
inline constexpr std::uint32_t kRegSpiCfg = 0xB11;

// Aligned: controllers worked on side by side never share a cache line.
class alignas(64) SpiEngineModel {
  public:
    // flash may be null: then nothing answers on the bus.
    SpiEngineModel(const DeviceSpec& spec, SpiFlashModel* flash);

    // Byte access at a window offset; reads of the control and grant registers count as polls.
    std::uint8_t Read(std::uint32_t offset);
    void Write(std::uint32_t offset, std::uint8_t value, std::uint64_t nowNs);

    bool RequestSet() const { return request_; }
    bool ChipSelected() const { return !csHigh_; }

    // Every completed transfer is counted there; null: no power cut.
    void SetPowerCut(PowerCut* cut) { powerCut_ = cut; }

    void SetWireLog(bool on) { wireLogOn_ = on; }
    const std::vector<WireEvent>& WireLog() const { return wireLog_; }
    void ClearWireLog() { wireLog_.clear(); }

  private:
    void WriteCtrl(std::uint8_t value, std::uint64_t nowNs);
    void StepCtrl(std::uint8_t value, std::uint64_t nowNs);
    void WriteGrant(std::uint8_t value);
    void WaitForGrantFile() const;
    void Transfer(std::uint64_t nowNs);
    void Record(WireEvent::Kind kind, std::uint32_t count);

    SpiFlashModel* flash_;
    PowerCut* powerCut_ = nullptr;
    GrantSpec grant_;
    TransferSpec transfer_;

    std::array<std::uint8_t, 4> data_{};
    std::uint8_t ctrlBits_ = 0; // COUNT, WRITE and spare bits as last written
    bool csHigh_ = true;
    bool stuckBusy_ = false;
    std::uint32_t busyPolls_ = 0;
    std::uint64_t transfers_ = 0; // started since the bench was loaded

    bool request_ = false;
    std::uint8_t grantSpare_ = 0;
    std::uint64_t requests_ = 0;
    bool grantable_ = false;
    std::uint32_t grantPolls_ = 0;

    std::uint8_t cfg_ = 0;

    bool wireLogOn_ = false;
    std::vector<WireEvent> wireLog_;
};

} // namespace nimbrel::sim
