#include "sim/SpiFlashModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace nimbrel::sim {

namespace {

constexpr std::uint8_t kBusy = 0x01;
constexpr std::uint8_t kLatch = 0x02;
constexpr std::uint32_t kSectorSize = 4096;
// Even a test that turns the logs on must not grow them without bound.
constexpr std::size_t kLogLimit = std::size_t{1} << 21;

// Rounds to the nearest nanosecond, so a product just below a whole number isn't cut down: 0.7 ms
// with a unit of 1e6 gives 700000.
std::uint64_t Nanoseconds(double value, double unitNs) {
    return static_cast<std::uint64_t>(std::llround(value * unitNs));
}

// When the log is full its older half goes in one move, so the cost of shifting entries is paid
// once in about a million appends and the newest entries are kept.
template <class T> void Append(std::vector<T>& log, T entry) {
    if (log.size() >= kLogLimit) {
        log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(kLogLimit / 2));
    }
    log.push_back(std::move(entry));
}

} // namespace

SpiFlashModel::SpiFlashModel(const FlashSpec& spec)
    : ops_(spec.chip.opcodes), size_(spec.sizeBytes), program_(spec.program),
      pageSize_(spec.pageSize),
      needsEwsr_(spec.chip.status.gate == StatusWriteGate::EnableWriteStatus),
      twoStatusBytes_(spec.chip.status.writeBytes == 2), protectBits_(spec.chip.status.protectBits),
      faults_(spec.faults), memory_(spec.sizeBytes, 0xFF), pageBuffer_(spec.pageSize, 0xFF) {
    const auto& id = spec.chip.id;
    const bool makerDeviceMaker = spec.chip.answers == IdAnswer::SignatureOnly;
    if (spec.jedecAnswer) {
        jedec_ = *spec.jedecAnswer;
    } else if (makerDeviceMaker) {
        jedec_ = {0xFF, 0xFF, 0xFF};
    } else {
        jedec_ = id;
    }
    if (spec.signatureAnswer) {
        signature_ = *spec.signatureAnswer;
    } else if (makerDeviceMaker) {
        signature_ = {id[0], id[1], id[0]};
        alternatingSignature_ = true;
    } else {
        signature_ = {id[1], id[1], id[1]};
    }

    const auto& t = spec.timing;
    pageProgramNs_ = program_ == ProgramMode::Byte ? Nanoseconds(t.byteProgramUs, 1e3)
                                                   : Nanoseconds(t.pageProgramMs, 1e6);
    sectorEraseNs_ = Nanoseconds(t.sectorEraseMs, 1e6);
    chipEraseNs_ = Nanoseconds(t.chipEraseMsPerKB * (size_ / 1024.0), 1e6);
    statusWriteNs_ = Nanoseconds(t.statusWriteMs, 1e6);
    erasesToFail_ = faults_.failFirstErases;
    programsToFail_ = faults_.failFirstPrograms;
    if (spec.protectedAtPowerUp) {
        status_ = protectBits_;
    }

    switch (spec.content.kind) {
    case FlashContentSpec::Kind::Erased:
        break;
    case FlashContentSpec::Kind::Fill:
        std::fill(memory_.begin(), memory_.end(), spec.content.fill);
        break;
    case FlashContentSpec::Kind::File:
        std::copy_n(spec.content.fileBytes.begin(),
                    std::min<std::size_t>(spec.content.fileBytes.size(), memory_.size()),
                    memory_.begin());
        break;
    }
    for (const auto& cell : faults_.stuckBits) {
        memory_[cell.address % size_] &= static_cast<std::uint8_t>(~cell.mask);
    }
}

SpiFlashModel::Op SpiFlashModel::Decode(std::uint8_t opcode) const {
    if (opcode == 0x9F) {
        return Op::JedecId;
    }
    if (opcode == 0xAB) {
        return Op::Signature;
    }
    const std::pair<std::uint8_t, Op> table[] = {
        {ops_.readStatus, Op::ReadStatus},
        {ops_.readStatus2, Op::ReadStatus2},
        {ops_.writeEnable, Op::WriteEnable},
        {ops_.writeDisable, Op::WriteDisable},
        {ops_.enableWriteStatus, Op::EnableWriteStatus},
        {ops_.writeStatus, Op::WriteStatus},
        {ops_.read, Op::Read},
        {ops_.fastRead, Op::FastRead},
        {ops_.pageProgram, Op::PageProgram},
        {ops_.sectorErase, Op::SectorErase},
        {ops_.chipErase, Op::ChipErase},
    };
    for (const auto& [code, op] : table) {
        if (code != 0 && code == opcode) {
            return op;
        }
    }
    return Op::Unknown;
}

std::array<std::uint8_t, 3> SpiFlashModel::JedecAnswer() const {
    if (faults_.noAnswer) {
        return {0xFF, 0xFF, 0xFF};
    }
    return jedec_;
}

std::array<std::uint8_t, 3> SpiFlashModel::SignatureAnswer() const {
    if (faults_.noAnswer) {
        return {0xFF, 0xFF, 0xFF};
    }
    return {SignatureByte(0), SignatureByte(1), SignatureByte(2)};
}

std::uint8_t SpiFlashModel::JedecByte(std::uint64_t k) const {
    return jedec_[k % 3];
}

std::uint8_t SpiFlashModel::SignatureByte(std::uint64_t k) const {
    return alternatingSignature_ ? signature_[k % 2] : signature_[k % 3];
}

// Works out the latch without changing it, so a poll sees busy and latch drop together even before
// Settle runs. With the protect bits 0x1C set, a program in progress reads 0x1F, and 0x1C once its
// time is up.
std::uint8_t SpiFlashModel::Status(std::uint64_t nowNs) const {
    const bool busy = nowNs < busyUntilNs_;
    const bool latch = latch_ && !(latchClearsWhenDone_ && !busy);
    return static_cast<std::uint8_t>((status_ & 0xFC) | (latch ? kLatch : 0) | (busy ? kBusy : 0));
}

void SpiFlashModel::Settle(std::uint64_t nowNs) {
    if (latchClearsWhenDone_ && nowNs >= busyUntilNs_) {
        latch_ = false;
        latchClearsWhenDone_ = false;
    }
}

// The latch stays set while the chip works and falls at the end. With busyStuck the end is the
// largest 64-bit time, so the chip stays busy and the latch stays as it is.
void SpiFlashModel::StartBusy(std::uint64_t durationNs, std::uint64_t nowNs) {
    busyUntilNs_ =
        faults_.busyStuck ? std::numeric_limits<std::uint64_t>::max() : nowNs + durationNs;
    latchClearsWhenDone_ = true;
}

void SpiFlashModel::ClearLogs() {
    commands_.clear();
    refused_.clear();
}

void SpiFlashModel::Log(const FlashCommand& command) {
    if (logOn_) {
        Append(commands_, command);
    }
}

// Marks the command even when logging is off; the text alone depends on logOn_.
void SpiFlashModel::Refuse(FlashCommand& command, const char* reason) {
    command.refused = true;
    if (!logOn_) {
        return;
    }
    char text[96];
    if (op_ == Op::PageProgram || op_ == Op::SectorErase) {
        std::snprintf(text, sizeof text, "0x%02X at 0x%06X: %s", command.opcode, command.address,
                      reason);
    } else {
        std::snprintf(text, sizeof text, "0x%02X: %s", command.opcode, reason);
    }
    Append(refused_, std::string(text));
}

// The latch is checked first, so a command that is both not enabled and protected is reported as
// not enabled.
bool SpiFlashModel::WriteAllowed(FlashCommand& command) {
    if (!latch_) {
        Refuse(command, "write not enabled");
        return false;
    }
    if (Protected()) {
        Refuse(command, "block protected");
        return false;
    }
    return true;
}

// Called after a command has passed its checks, so a refused command doesn't use up an injected
// failure. With a count of 2, the first two accepted commands fail and the third works.
bool SpiFlashModel::TakeInjectedFailure(std::uint32_t& remaining) {
    if (remaining == 0) {
        return false;
    }
    --remaining;
    return true;
}

// A failing erase leaves the cells alone but still takes the chip's time.
void SpiFlashModel::EraseCommand(std::uint32_t from, std::uint32_t length, std::uint64_t busyNs,
                                 std::uint64_t nowNs) {
    if (!TakeInjectedFailure(erasesToFail_)) {
        Erase(from, length);
    }
    dirty_ = true;
    StartBusy(busyNs, nowNs);
}

void SpiFlashModel::Select(std::uint64_t nowNs) {
    (void)nowNs;
    selected_ = true;
    frameBytes_ = 0;
    op_ = Op::Unknown;
    busyFrame_ = false;
    address_ = 0;
    programBytes_ = 0;
}

std::uint8_t SpiFlashModel::Exchange(std::uint8_t mosi, std::uint64_t nowNs) {
    if (!selected_) {
        return 0xFF;
    }
    const std::uint64_t index = frameBytes_++;
    if (index == 0) {
        opcode_ = mosi;
        op_ = Decode(mosi);
        Settle(nowNs);
        busyFrame_ = nowNs < busyUntilNs_ && op_ != Op::ReadStatus && op_ != Op::ReadStatus2;
        return 0xFF;
    }
    if (faults_.noAnswer || busyFrame_) {
        return 0xFF;
    }
    switch (op_) {
    case Op::JedecId:
        return JedecByte(index - 1);
    case Op::Signature:
        return index >= 4 ? SignatureByte(index - 4) : 0xFF;
    case Op::ReadStatus:
        return Status(nowNs);
    case Op::ReadStatus2:
        return status2_;
    case Op::WriteStatus:
        if (index <= 2) {
            statusBytes_[index - 1] = mosi;
        }
        return 0xFF;
    case Op::Read:
    case Op::FastRead: {
        if (index <= 3) {
            address_ = (address_ << 8) | mosi;
            if (index == 3) {
                cursor_ = address_ % size_;
            }
            return 0xFF;
        }
        if (op_ == Op::FastRead && index == 4) {
            return 0xFF; // dummy byte
        }
        const std::uint8_t out = memory_[cursor_];
        if (++cursor_ == size_) {
            cursor_ = 0;
        }
        return out;
    }
    case Op::PageProgram:
        if (index <= 3) {
            address_ = (address_ << 8) | mosi;
            if (index == 3) {
                const std::uint32_t at = address_ % size_;
                pageBase_ = at - at % pageSize_;
                pageStart_ = at - pageBase_;
                cursor_ = pageStart_;
            }
            return 0xFF;
        }
        if (program_ == ProgramMode::Byte && programBytes_ > 0) {
            ++programBytes_; // one byte per command: the rest are ignored
            return 0xFF;
        }
        // Bytes past the end of the page wrap to its start and replace what was there.
        pageBuffer_[cursor_] = mosi;
        if (++cursor_ == pageSize_) {
            cursor_ = 0;
        }
        ++programBytes_;
        return 0xFF;
    case Op::SectorErase:
        if (index <= 3) {
            address_ = (address_ << 8) | mosi;
        }
        return 0xFF;
    default:
        return 0xFF;
    }
}

void SpiFlashModel::Deselect(std::uint64_t nowNs) {
    if (!selected_) {
        return;
    }
    selected_ = false;
    // A select without any byte is no command. It is not logged and leaves an armed status write
    // enable in force.
    if (frameBytes_ == 0) {
        return;
    }
    Settle(nowNs);
    const bool addressed =
        op_ == Op::Read || op_ == Op::FastRead || op_ == Op::PageProgram || op_ == Op::SectorErase;
    // The opcode, plus three address bytes where there is an address. A page program frame of 260
    // bytes therefore logs 256 data bytes.
    const std::uint64_t header = addressed ? 4 : 1;
    FlashCommand command;
    command.opcode = opcode_;
    command.address = addressed && frameBytes_ >= 4 ? (address_ & 0xFFFFFF) : 0;
    command.dataLength = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(frameBytes_ > header ? frameBytes_ - header : 0, 0xFFFFFFFFu));
    // The arming holds for just the next frame with bytes in it, so it is taken and cleared before
    // Execute, which may set it again.
    const bool ewsrJustBefore = ewsrArmed_;
    ewsrArmed_ = false;
    if (!faults_.noAnswer) {
        if (busyFrame_) {
            Refuse(command, "busy");
        } else {
            Execute(command, ewsrJustBefore, nowNs);
        }
    }
    Log(command);
}

void SpiFlashModel::Execute(FlashCommand& command, bool ewsrJustBefore, std::uint64_t nowNs) {
    switch (op_) {
    case Op::WriteEnable:
        if (!faults_.latchNeverSets) {
            latch_ = true;
        }
        break;
    case Op::WriteDisable:
        latch_ = false;
        break;
    case Op::EnableWriteStatus:
        ewsrArmed_ = true;
        break;
    case Op::WriteStatus:
        if (frameBytes_ < 2 || frameBytes_ > 3) {
            Refuse(command, "status write needs one or two bytes");
        } else if (needsEwsr_ ? !ewsrJustBefore : !latch_) {
            Refuse(command, needsEwsr_ ? "status write not enabled" : "write not enabled");
        } else {
            // Bits 0 and 1 are busy and latch, which Status() adds from the live state, so they
            // are not stored.
            status_ = static_cast<std::uint8_t>(statusBytes_[0] & 0xFC);
            if (twoStatusBytes_ && frameBytes_ == 3) {
                status2_ = statusBytes_[1];
            }
            StartBusy(statusWriteNs_, nowNs);
        }
        break;
    case Op::PageProgram:
        if (frameBytes_ < 4) {
            Refuse(command, "incomplete address");
        } else if (programBytes_ == 0) {
            Refuse(command, "no data");
        } else if (WriteAllowed(command)) {
            if (!TakeInjectedFailure(programsToFail_)) {
                ProgramPage();
            }
            // Set even when the failure was injected, and the busy time starts too, so the host
            // sees a normal program and finds the fault by reading back.
            dirty_ = true;
            StartBusy(pageProgramNs_, nowNs);
        }
        break;
    case Op::SectorErase:
        if (frameBytes_ != 4) {
            Refuse(command, "erase frame must end after the address");
        } else if (WriteAllowed(command)) {
            const std::uint32_t at = (address_ & 0xFFFFFF) % size_;
            // The address may lie anywhere in the sector: 0x12345 erases from 0x12000. The length
            // is cut at the end of a flash whose size is not a multiple of 4096.
            const std::uint32_t from = at - at % kSectorSize;
            EraseCommand(from, std::min(kSectorSize, size_ - from), sectorEraseNs_, nowNs);
        }
        break;
    case Op::ChipErase:
        if (frameBytes_ != 1) {
            Refuse(command, "erase frame must end after the opcode");
        } else if (WriteAllowed(command)) {
            EraseCommand(0, size_, chipEraseNs_, nowNs);
        }
        break;
    default:
        break;
    }
}

void SpiFlashModel::ProgramPage() {
    // After more bytes than a page holds, every offset has been replaced, so one pass over the
    // page is enough. Offsets this frame didn't send are left out, as the buffer may still hold
    // bytes of an earlier frame there.
    const std::uint64_t touched = std::min<std::uint64_t>(programBytes_, pageSize_);
    for (std::uint64_t i = 0; i < touched; ++i) {
        // Follows the same wrap as the incoming bytes: four bytes from 0xFE in a 256-byte page
        // land at 0xFE, 0xFF, 0x00 and 0x01.
        const std::uint32_t offset = static_cast<std::uint32_t>((pageStart_ + i) % pageSize_);
        const std::uint64_t at = (std::uint64_t{pageBase_} + offset) % size_;
        // Programming can turn 1 into 0 but not back: 0xF0 programmed with 0x3C becomes 0x30.
        // Setting bits again takes an erase.
        memory_[at] &= pageBuffer_[offset];
    }
}

void SpiFlashModel::Erase(std::uint32_t from, std::uint32_t length) {
    std::fill_n(memory_.begin() + from, length, 0xFF);
    for (const auto& cell : faults_.stuckBits) {
        const std::uint32_t at = cell.address % size_;
        // Testing at >= from first keeps the unsigned subtraction from wrapping.
        if (at >= from && at - from < length) {
            memory_[at] &= static_cast<std::uint8_t>(~cell.mask);
        }
    }
}

} // namespace nimbrel::sim
