#pragma once
// One operation's access cycle on a controller: the mapped window, the SPI grant and the
// power-capability cache. It opens through OpenController, asks for the grant, and ends
// through FinishSpiAccess exactly once, on whatever way the operation leaves the scope that
// holds it, and never after an open that failed.

#include "hw/ControllerTable.h"
#include "hw/HwAccess.h"

#include <cstdint>

namespace nimbrel {

inline constexpr int kGrantAttempts = 3;

enum class OpenStage : std::uint8_t {
    NotOpened,  // OpenController failed: nothing mapped, nothing to give back
    NotGranted, // the window is mapped, but no request was granted
    Granted,    // the host owns the SPI bus
};

class OpenedController {
  public:
    // OpenController (the cache as hw asks), then up to kGrantAttempts grant requests.
    OpenedController(HwAccess& hw, ControllerRecord& controller);
    // FinishSpiAccess unless the open failed. Left by an exception, the chip select is given
    // back first: the work may have broken off inside a frame.
    ~OpenedController();

    OpenedController(const OpenedController&) = delete;
    OpenedController& operator=(const OpenedController&) = delete;
    OpenedController(OpenedController&&) = delete;
    OpenedController& operator=(OpenedController&&) = delete;

    OpenStage Stage() const { return stage_; }
    bool Granted() const { return stage_ == OpenStage::Granted; }
    ControllerRecord& Record() const { return controller_; }

  private:
    void End(bool brokenOff) noexcept;

    HwAccess& hw_;
    ControllerRecord& controller_;
    OpenStage stage_ = OpenStage::NotOpened;
    int exceptionsAtOpen_;
};

} // namespace nimbrel
