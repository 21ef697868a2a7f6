#include "flash/DeviceProcedures.h"

#include "flash/FlashDetect.h"
#include "flash/FlashOps.h"
#include "flash/SpiEngine.h"
#include "flash/TableRecovery.h"
#include "hw/ControllerAccess.h"
#include "image/ImageLayout.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace nimbrel {

namespace {

// Window, grant and detection; on failure the access is already finished.
StatusCode OpenAndDetect(HwAccess& hw, ControllerRecord& c) {
    // A failed open returns without FinishSpiAccess, while the later failures here call it.
    // Callers can therefore return at once on any code other than NoOperation.
    if (!OpenController(hw.io, c, hw.cachePmCapability)) {
        return StatusCode::SpiInitFail;
    }
    bool granted = false;
    // Stops at the first grant: a refusal followed by a grant makes two requests, and three
    // refusals end in SpiGrantFail.
    for (int attempt = 0; attempt < kGrantAttempts && !granted; ++attempt) {
        granted = RequestSpiGrant(hw, c);
    }
    if (!granted) {
        FinishSpiAccess(hw, c);
        return StatusCode::SpiGrantFail;
    }
    // Detection reaches the SPI engine through this back pointer and gives up when it is null, so
    // it must be set first. It points at the record itself and holds only while that record stays
    // in place.
    c.flash.controller = &c;
    if (!DetectFlashPart(hw, c.flash)) {
        FinishSpiAccess(hw, c);
        return StatusCode::FlashNotDetected;
    }
    // Here NoOperation means success with the access still open; the caller must finish it.
    return StatusCode::NoOperation;
}

// Copies the device's tables the choices keep into the image, clipped to the image's size.
// False when a read failed; the image is then left as it was, so no partial or stale table
// can be written as this device's.
bool KeepDeviceTables(HwAccess& hw, const FlashDevice& device, std::uint8_t* data,
                      std::uint32_t size, const UpdateChoices& choices,
                      const FlashProgressSink& progress) {
    if (!choices.keepCustomerConfig && !choices.keepRecordTable) {
        return true;
    }
    // Both lengths are already clipped to the image, and their sum is the total of the single
    // progress phase that the two reads share.
    const auto [config, record] = KeptLengths(choices, size);
    PhaseProgress p = BeginPhase(progress, FlashPhase::ReadingTables, config + record);
    // Both reads go to local arrays first. If the second read fails after a good first one,
    // nothing has been copied into data yet.
    std::array<std::uint8_t, layout::kCustomerConfigLength> configBytes{};
    std::array<std::uint8_t, layout::kRecordTableLength> recordBytes{};
    if (!ReadFlash(hw, device, layout::kCustomerConfigOffset, configBytes.data(), config,
                   Listening(p)) ||
        !ReadFlash(hw, device, layout::kRecordTableOffset, recordBytes.data(), record,
                   Listening(p))) {
        return false;
    }
    // A length of zero also covers a null data pointer, because the callers set size to 0 for it;
    // the test keeps the copy away from that pointer.
    if (config != 0) {
        std::memcpy(data + layout::kCustomerConfigOffset, configBytes.data(), config);
    }
    if (record != 0) {
        std::memcpy(data + layout::kRecordTableOffset, recordBytes.data(), record);
    }
    return true;
}

// The kept tables read into data and, with a store, on disk: false when either failed, and
// nothing may be erased then.
bool KeepAndSecure(HwAccess& hw, const ControllerRecord& c, std::uint8_t* data, std::uint32_t size,
                   const UpdateChoices& choices, const FlashProgressSink& progress,
                   const RecoveryContext* recovery, RecoveryOutcome& heard) {
    // Writing on after a failed read would replace the device's tables with the image's.
    if (!KeepDeviceTables(hw, c.flash, data, size, choices, progress)) {
        return false;
    }
    // Must follow KeepDeviceTables, because the record is made with the image buffer that now
    // holds the device's tables.
    return recovery == nullptr || SecureKeptTables(hw, c, data, size, choices, *recovery, heard);
}

} // namespace

StatusCode KeepTablesBeforeErase(HwAccess& hw, ControllerTable& table, std::uint8_t* data,
                                 std::uint32_t size, std::size_t slot, const UpdateChoices& choices,
                                 const FlashProgressSink& progress, const RecoveryContext* recovery,
                                 RecoveryOutcome* outcome) {
    if (slot >= table.slots.size()) {
        return StatusCode::SpiInitFail;
    }
    // Gives heard a target when the caller passed no outcome, so later steps need no null check.
    RecoveryOutcome ignored;
    RecoveryOutcome& heard = outcome != nullptr ? *outcome : ignored;
    // With size 0 every kept length becomes 0, so a null data is never read or written.
    if (data == nullptr) {
        size = 0;
    }
    ControllerRecord& c = table.slots[slot];
    if (const StatusCode opened = OpenAndDetect(hw, c); opened != StatusCode::NoOperation) {
        return opened;
    }
    // Only a listed part has a capacity worth comparing; the default size of an unlisted one is no
    // limit. A 64 KB part takes 65536 bytes, and one byte more does not fit.
    const bool fits =
        !c.flash.known || size <= static_cast<std::uint32_t>(c.flash.part.sizeKB) * 1024;
    // An image that does not fit skips the table reads and the record, yet still counts as kept.
    const bool kept = !fits || KeepAndSecure(hw, c, data, size, choices, progress, recovery, heard);
    FinishSpiAccess(hw, c);
    return kept ? StatusCode::NoOperation : StatusCode::UpdateFail;
}

StatusCode EraseDeviceFlash(HwAccess& hw, ControllerTable& table, std::size_t slot,
                            const StatusCellWriter& writeStatusCell,
                            const FlashBufferAllocator& allocate, const FlashProgressSink& progress,
                            FlashBackup* backup) {
    if (slot >= table.slots.size()) {
        return StatusCode::SpiInitFail;
    }
    ControllerRecord& c = table.slots[slot];
    if (const StatusCode opened = OpenAndDetect(hw, c); opened != StatusCode::NoOperation) {
        return opened;
    }
    // The copy has to be complete before EraseFlashOnly runs, since the erase destroys what it
    // would read.
    if (!BackUpFlash(hw, c, slot, backup, allocate, progress)) {
        FinishSpiAccess(hw, c);
        return StatusCode::EraseFail;
    }
    // Calling an empty std::function throws, so the writer is tested first.
    if (writeStatusCell) {
        writeStatusCell(slot, c.flash.known ? kFoundKnownPartText : kFoundUnknownPartText);
    }
    // The result is held in a variable so that the access is finished before the status is
    // returned.
    const bool erased = EraseFlashOnly(hw, c.flash, allocate, progress);
    FinishSpiAccess(hw, c);
    return erased ? StatusCode::ErasePass : StatusCode::EraseFail;
}

StatusCode UpdateDeviceFlash(HwAccess& hw, ControllerTable& table, std::uint8_t* data,
                             std::uint32_t size, std::size_t slot, const UpdateChoices& choices,
                             const FlashBufferAllocator& allocate,
                             const FlashProgressSink& progress, FlashBackup* backup,
                             const RecoveryContext* recovery, RecoveryOutcome* outcome) {
    if (slot >= table.slots.size()) {
        return StatusCode::SpiInitFail;
    }
    RecoveryOutcome ignored;
    RecoveryOutcome& heard = outcome != nullptr ? *outcome : ignored;
    if (data == nullptr) {
        size = 0;
    }
    ControllerRecord& c = table.slots[slot];
    if (const StatusCode opened = OpenAndDetect(hw, c); opened != StatusCode::NoOperation) {
        return opened;
    }
    // Tested before the backup, so an oversized image is refused without first reading the whole
    // flash.
    if (c.flash.known && size > static_cast<std::uint32_t>(c.flash.part.sizeKB) * 1024) {
        FinishSpiAccess(hw, c);
        return StatusCode::FlashTooSmall;
    }
    if (!BackUpFlash(hw, c, slot, backup, allocate, progress)) {
        FinishSpiAccess(hw, c);
        return StatusCode::UpdateFail;
    }
    // When the slot was erased after KeepTablesBeforeErase, the flash holds blank bytes where the
    // tables were. Reading them again would overwrite the good tables already in data, so
    // keptTablesRead skips this step.
    if (!choices.keptTablesRead &&
        !KeepAndSecure(hw, c, data, size, choices, progress, recovery, heard)) {
        FinishSpiAccess(hw, c);
        return StatusCode::UpdateFail;
    }
    // The register table choice caps the count and never raises it: a 100 byte image stays at 100,
    // a larger one is cut to the table's length.
    const std::uint32_t count =
        choices.registerTableOnly ? std::min(size, layout::kRegisterTableLength) : size;
    const bool written = WriteFlashImage(hw, c.flash, data, count, allocate, progress);
    FinishSpiAccess(hw, c);
    // The record goes only after a write that verified. After a failed write the flash may already
    // be erased, so the record stays for a later attempt.
    if (written && recovery != nullptr) {
        DropKeptTables(c, *recovery, heard);
    }
    return written ? StatusCode::UpdatePass : StatusCode::UpdateFail;
}

StatusCode RestoreDeviceFlash(HwAccess& hw, ControllerTable& table, std::size_t slot,
                              const BoardIdentity& expected, const std::uint8_t* data,
                              const FlashBufferAllocator& allocate,
                              const FlashProgressSink& progress, FlashBackup* backup) {
    if (slot >= table.slots.size()) {
        return StatusCode::SpiInitFail;
    }
    ControllerRecord& c = table.slots[slot];
    if (const StatusCode opened = OpenAndDetect(hw, c); opened != StatusCode::NoOperation) {
        return opened;
    }
    // Checked again on this very access: another board or part must never get these bytes.
    if (data == nullptr || IdentityOf(c) != expected) {
        FinishSpiAccess(hw, c);
        return StatusCode::NoOperation;
    }
    if (!BackUpFlash(hw, c, slot, backup, allocate, progress)) {
        FinishSpiAccess(hw, c);
        return StatusCode::UpdateFail;
    }
    const bool written = WriteFlashImage(hw, c.flash, data, expected.flashSize, allocate, progress);
    FinishSpiAccess(hw, c);
    return written ? StatusCode::UpdatePass : StatusCode::UpdateFail;
}

KeptTableLengths KeptLengths(const UpdateChoices& choices, std::uint32_t size) {
    // Testing size against offset first keeps the subtraction from wrapping. For a 100 byte table
    // at offset 1000, a size of 1000 keeps 0 bytes, 1040 keeps 40 and 2000 keeps all 100.
    const auto kept = [size](bool keep, std::uint32_t offset, std::uint32_t length) {
        return !keep || size <= offset ? std::uint32_t{0} : std::min(length, size - offset);
    };
    return {kept(choices.keepCustomerConfig, layout::kCustomerConfigOffset,
                 layout::kCustomerConfigLength),
            kept(choices.keepRecordTable, layout::kRecordTableOffset, layout::kRecordTableLength)};
}

} // namespace nimbrel
