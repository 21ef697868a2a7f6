#include "flash/OpenedFlash.h"

#include "flash/FlashDetect.h"

namespace nimbrel {

OpenedFlash::OpenedFlash(HwAccess& hw, ControllerRecord& controller)
    : controller_(hw, controller), device_{controller.flash, nullptr} {
    switch (controller_.Stage()) {
    case OpenStage::NotOpened:
        access_ = FlashAccess::NotOpened;
        return;
    case OpenStage::NotGranted:
        access_ = FlashAccess::NotGranted;
        return;
    case OpenStage::Granted:
        break;
    }
    device_.controller = &controller;
    const bool detected = DetectFlashPart(hw, device_);
    controller.flash = device_;
    if (!detected) {
        device_.controller = nullptr;
        access_ = FlashAccess::NotDetected;
        return;
    }
    access_ = FlashAccess::Ready;
}

} // namespace nimbrel
