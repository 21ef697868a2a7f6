#include "hw/OpenedController.h"

#include "hw/ControllerAccess.h"
#include "hw/SpiAccess.h"

#include <exception>

namespace nimbrel {

OpenedController::OpenedController(HwAccess& hw, ControllerRecord& controller)
    : hw_(hw), controller_(controller), exceptionsAtOpen_(std::uncaught_exceptions()) {
    try {
        if (!OpenController(hw_.io, controller_, hw_.cachePmCapability)) {
            return;
        }
        stage_ = OpenStage::NotGranted;
        for (int attempt = 0; attempt < kGrantAttempts; ++attempt) {
            if (RequestSpiGrant(hw_, controller_)) {
                stage_ = OpenStage::Granted;
                return;
            }
        }
    } catch (...) {
        // No destructor runs for an object whose construction threw: an open that got as far
        // as the mapping is given back here.
        if (controller_.window != 0) {
            stage_ = OpenStage::NotGranted;
        }
        End(true);
        throw;
    }
}

OpenedController::~OpenedController() {
    End(std::uncaught_exceptions() > exceptionsAtOpen_);
}

void OpenedController::End(bool brokenOff) noexcept {
    if (stage_ != OpenStage::NotOpened) {
        stage_ = OpenStage::NotOpened;
        try {
            if (brokenOff) {
                DeselectFlash(hw_, controller_);
            }
            FinishSpiAccess(hw_, controller_);
        } catch (...) {
            // The access library itself failed: the window is not used again.
            controller_.window = 0;
        }
    }
    // What the power-state check remembered belongs to this cycle alone.
    controller_.pmCache = {};
}

} // namespace nimbrel
