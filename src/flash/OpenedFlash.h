#pragma once
// One operation's access to a controller's flash: the controller opened and granted, and its
// part detected. The device is bound to the record only while this object lives; the record
// keeps what was detected, with no pointer back into itself.

#include "flash/FlashPart.h"
#include "hw/ControllerTable.h"
#include "hw/HwAccess.h"
#include "hw/OpenedController.h"

#include <cstdint>

namespace nimbrel {

enum class FlashAccess : std::uint8_t {
    Ready,       // granted and detected: Device() drives the part
    NotOpened,   // nothing was mapped
    NotGranted,  // no grant after kGrantAttempts requests
    NotDetected, // nothing answered the identification reads
};

class OpenedFlash {
  public:
    // Opens the controller (OpenedController) and, granted, runs DetectFlashPart; the record's
    // flash then holds what the detection left.
    OpenedFlash(HwAccess& hw, ControllerRecord& controller);

    FlashAccess Access() const { return access_; }
    bool Ready() const { return access_ == FlashAccess::Ready; }
    // Bound to the record while Ready; its controller is nullptr otherwise.
    const FlashDevice& Device() const { return device_; }
    ControllerRecord& Record() const { return controller_.Record(); }

  private:
    OpenedController controller_;
    FlashDevice device_;
    FlashAccess access_ = FlashAccess::NotOpened;
};

} // namespace nimbrel
