#include "sim/SpiEngineModel.h"

#include "sim/FileGate.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace nimbrel::sim {

namespace {

constexpr std::uint8_t kCount = 0x07;
constexpr std::uint8_t kWrite = 0x08;
constexpr std::uint8_t kCsHigh = 0x10;
constexpr std::uint8_t kGo = 0x20;
constexpr std::uint8_t kCtrlSpare = 0xC0;
constexpr std::uint8_t kRequest = 0x01;
constexpr std::uint8_t kGranted = 0x02;
constexpr std::uint8_t kGrantSpare = 0xFC;

} // namespace

SpiEngineModel::SpiEngineModel(const DeviceSpec& spec, SpiFlashModel* flash)
    : flash_(flash), grant_(spec.grant), transfer_(spec.transfer),
      ctrlBits_(spec.registers.ctrlSpare & kCtrlSpare),
      grantSpare_(spec.registers.grantSpare & kGrantSpare), cfg_(spec.registers.spiCfg) {}

std::uint8_t SpiEngineModel::Read(std::uint32_t offset) {
    switch (offset) {
    case kRegSpiData:
    case kRegSpiData + 1:
    case kRegSpiData + 2:
    case kRegSpiData + 3:
        return data_[offset - kRegSpiData];
    case kRegSpiCtrl: {
        // With idleAfterPolls at 2, two reads show GO set and the third shows it clear. A stuck
        // engine shows GO on every read, since stuckBusy_ is not cleared again.
        bool go = stuckBusy_;
        if (busyPolls_ > 0) {
            --busyPolls_;
            go = true;
        }
        return static_cast<std::uint8_t>(ctrlBits_ | (csHigh_ ? kCsHigh : 0) | (go ? kGo : 0));
    }
    case kRegSpiGrant: {
        bool granted = false;
        // The countdown runs just while a grantable request stands. With afterPolls at 2, the
        // third read is the first to show the grant.
        if (request_ && grantable_) {
            if (grantPolls_ > 0) {
                --grantPolls_;
            } else {
                granted = true;
            }
        }
        return static_cast<std::uint8_t>(grantSpare_ | (request_ ? kRequest : 0) |
                                         (granted ? kGranted : 0));
    }
    case kRegSpiCfg:
        return cfg_;
    default:
        return 0;
    }
}

void SpiEngineModel::Write(std::uint32_t offset, std::uint8_t value, std::uint64_t nowNs) {
    switch (offset) {
    case kRegSpiData:
    case kRegSpiData + 1:
    case kRegSpiData + 2:
    case kRegSpiData + 3:
        data_[offset - kRegSpiData] = value;
        return;
    case kRegSpiCtrl:
        WriteCtrl(value, nowNs);
        return;
    case kRegSpiGrant:
        WriteGrant(value);
        return;
    case kRegSpiCfg:
        cfg_ = value;
        return;
    default:
        return;
    }
}

void SpiEngineModel::WriteCtrl(std::uint8_t value, std::uint64_t nowNs) {
    if (powerCut_ == nullptr) {
        StepCtrl(value, nowNs);
        return;
    }
    // Held over the whole step, so a cut on another controller can't catch this flash halfway
    // through a transfer.
    const std::lock_guard lock(powerCut_->Lock());
    const std::uint64_t before = transfers_;
    StepCtrl(value, nowNs);
    // A changed count is the sign that StepCtrl ran a transfer. Writes that just move chip select,
    // and a GO that was ignored or got stuck, don't count towards the cut.
    if (transfers_ != before) {
        powerCut_->TransferCompleted();
    }
}

void SpiEngineModel::StepCtrl(std::uint8_t value, std::uint64_t nowNs) {
    // Stored before anything else because Transfer takes its count and direction from here.
    ctrlBits_ = static_cast<std::uint8_t>(value & (kCount | kWrite | kCtrlSpare));
    const bool csHigh = (value & kCsHigh) != 0;
    // Chip select is handled before GO, so one write can select the flash and send the first
    // bytes. Raising it ends the frame, which is when the flash carries out its command, even if
    // the engine is still busy.
    if (csHigh != csHigh_) {
        csHigh_ = csHigh;
        Record(csHigh ? WireEvent::Kind::Deselect : WireEvent::Kind::Select, 0);
        if (flash_) {
            if (csHigh) {
                flash_->Deselect(nowNs);
            } else {
                flash_->Select(nowNs);
            }
        }
    }
    // GO while a transfer still runs is ignored, as is every GO on a stuck engine.
    const bool running = stuckBusy_ || busyPolls_ > 0;
    if ((value & kGo) == 0 || running) {
        return;
    }
    // With stopAfterTransfers at 5, five transfers run and the sixth GO hangs without moving data.
    if (transfer_.stuck ||
        (transfer_.stopAfterTransfers && transfers_ >= *transfer_.stopAfterTransfers)) {
        stuckBusy_ = true;
        return;
    }
    ++transfers_;
    Transfer(nowNs);
    busyPolls_ = transfer_.idleAfterPolls;
}

void SpiEngineModel::Transfer(std::uint64_t nowNs) {
    // The field can hold up to 7, but there are four data registers. A count of 0 moves nothing
    // yet is still counted and recorded as a transfer.
    const std::uint32_t count = std::min<std::uint32_t>(ctrlBits_ & kCount, 4);
    const bool toFlash = flash_ != nullptr && !csHigh_;
    if (ctrlBits_ & kWrite) {
        if (toFlash) {
            for (std::uint32_t k = 0; k < count; ++k) {
                flash_->Exchange(data_[k], nowNs);
            }
        }
        Record(WireEvent::Kind::Transmit, count);
    } else {
        for (std::uint32_t k = 0; k < count; ++k) {
            // A receive clocks out 0xFF. With no flash or no chip select it reads 0xFF, and data
            // registers beyond count keep their old bytes.
            data_[k] = toFlash ? flash_->Exchange(0xFF, nowNs) : 0xFF;
        }
        Record(WireEvent::Kind::Receive, count);
    }
}

void SpiEngineModel::WriteGrant(std::uint8_t value) {
    grantSpare_ = static_cast<std::uint8_t>(value & kGrantSpare);
    const bool request = (value & kRequest) != 0;
    // Just the change from clear to set is a new request. Writing the bit again while it is set
    // neither counts nor restarts the poll countdown.
    if (request && !request_) {
        ++requests_;
        if (requests_ >= grant_.waitFromRequest) {
            WaitForGrantFile();
        }
        // With fromRequest at 3, the first two requests stay ungranted however long they are
        // polled.
        grantable_ = !grant_.never && requests_ >= grant_.fromRequest;
        grantPolls_ = grant_.afterPolls;
    }
    request_ = request;
}

void SpiEngineModel::WaitForGrantFile() const {
    WaitForFile(grant_.waitForFile);
}

// Copies the first count data registers, so a receive must be recorded after its bytes have
// arrived.
void SpiEngineModel::Record(WireEvent::Kind kind, std::uint32_t count) {
    if (!wireLogOn_) {
        return;
    }
    WireEvent event{kind, {}};
    event.bytes.assign(data_.begin(), data_.begin() + count);
    wireLog_.push_back(std::move(event));
}

} // namespace nimbrel::sim
