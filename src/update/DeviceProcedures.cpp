#include "update/DeviceProcedures.h"

#include "flash/FlashOps.h"
#include "flash/OpenedFlash.h"
#include "image/ImageLayout.h"
#include "update/TableRecovery.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace nimbrel {

namespace {

// How an open that did not reach a detected part ends the slot.
StatusCode OpenFailure(FlashAccess access) {
    switch (access) {
    case FlashAccess::NotOpened:
        return StatusCode::SpiInitFail;
    case FlashAccess::NotGranted:
        return StatusCode::SpiGrantFail;
    case FlashAccess::NotDetected:
    case FlashAccess::Ready:
        break;
    }
    return StatusCode::FlashNotDetected;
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
    const auto [config, record] = KeptLengths(choices, size);
    PhaseProgress p = BeginPhase(progress, FlashPhase::ReadingTables, config + record);
    std::array<std::uint8_t, layout::kCustomerConfigLength> configBytes{};
    std::array<std::uint8_t, layout::kRecordTableLength> recordBytes{};
    if (!ReadFlash(hw, device, layout::kCustomerConfigOffset, configBytes.data(), config,
                   Listening(p)) ||
        !ReadFlash(hw, device, layout::kRecordTableOffset, recordBytes.data(), record,
                   Listening(p))) {
        return false;
    }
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
bool KeepAndSecure(HwAccess& hw, const FlashDevice& device, std::uint8_t* data, std::uint32_t size,
                   const UpdateChoices& choices, const FlashProgressSink& progress,
                   const RecoveryContext* recovery, RecoveryOutcome& heard) {
    // Writing on after a failed read would replace the device's tables with the image's.
    if (!KeepDeviceTables(hw, device, data, size, choices, progress)) {
        return false;
    }
    return recovery == nullptr ||
           SecureKeptTables(hw, device, data, size, choices, *recovery, heard);
}

// The caller's attempt counter, or own where it gave none; cleared either way.
std::uint32_t& AttemptCounter(std::uint32_t* given, std::uint32_t& own) {
    std::uint32_t& counter = given != nullptr ? *given : own;
    counter = 0;
    return counter;
}

// The update's work on its own access; the access is given back before the result is seen.
ProcedureResult UpdateOnOwnAccess(HwAccess& hw, ControllerRecord& c, std::uint8_t* data,
                                  std::uint32_t size, std::size_t slot,
                                  const UpdateChoices& choices,
                                  const FlashBufferAllocator& allocate,
                                  const FlashProgressSink& progress, FlashBackup* backup,
                                  const RecoveryContext* recovery, RecoveryOutcome& heard,
                                  std::uint32_t& begun) {
    const OpenedFlash opened(hw, c);
    if (!opened.Ready()) {
        return {OpenFailure(opened.Access()), 0};
    }
    const FlashDevice& device = opened.Device();
    if (!device.Holds(size)) {
        return {StatusCode::FlashTooSmall, 0};
    }
    if (!BackUpFlash(hw, device, slot, backup, allocate, progress)) {
        return {StatusCode::UpdateFail, 0};
    }
    if (!choices.keptTablesRead &&
        !KeepAndSecure(hw, device, data, size, choices, progress, recovery, heard)) {
        return {StatusCode::UpdateFail, 0};
    }
    const std::uint32_t count =
        choices.registerTableOnly ? std::min(size, layout::kRegisterTableLength) : size;
    const bool written = WriteFlashImage(hw, device, data, count, allocate, progress, &begun);
    return {written ? StatusCode::UpdatePass : StatusCode::UpdateFail, begun};
}

} // namespace

StatusCode KeepTablesBeforeErase(HwAccess& hw, ControllerTable& table, std::uint8_t* data,
                                 std::uint32_t size, std::size_t slot, const UpdateChoices& choices,
                                 const FlashProgressSink& progress, const RecoveryContext* recovery,
                                 RecoveryOutcome* outcome) {
    if (slot >= table.slots.size()) {
        return StatusCode::SpiInitFail;
    }
    RecoveryOutcome ignored;
    RecoveryOutcome& heard = outcome != nullptr ? *outcome : ignored;
    if (data == nullptr) {
        size = 0;
    }
    const OpenedFlash opened(hw, table.slots[slot]);
    if (!opened.Ready()) {
        return OpenFailure(opened.Access());
    }
    const FlashDevice& device = opened.Device();
    const bool kept = !device.Holds(size) ||
                      KeepAndSecure(hw, device, data, size, choices, progress, recovery, heard);
    return kept ? StatusCode::NoOperation : StatusCode::UpdateFail;
}

ProcedureResult EraseDeviceFlash(HwAccess& hw, ControllerTable& table, std::size_t slot,
                                 const StatusCellWriter& writeStatusCell,
                                 const FlashBufferAllocator& allocate,
                                 const FlashProgressSink& progress, FlashBackup* backup,
                                 std::uint32_t* attemptsBegun) {
    std::uint32_t own = 0;
    std::uint32_t& begun = AttemptCounter(attemptsBegun, own);
    if (slot >= table.slots.size()) {
        return {StatusCode::SpiInitFail, 0};
    }
    const OpenedFlash opened(hw, table.slots[slot]);
    if (!opened.Ready()) {
        return {OpenFailure(opened.Access()), 0};
    }
    const FlashDevice& device = opened.Device();
    if (!BackUpFlash(hw, device, slot, backup, allocate, progress)) {
        return {StatusCode::EraseFail, 0};
    }
    if (writeStatusCell) {
        writeStatusCell(slot, device.known ? kFoundKnownPartText : kFoundUnknownPartText);
    }
    const bool erased = EraseFlashOnly(hw, device, allocate, progress, &begun);
    return {erased ? StatusCode::ErasePass : StatusCode::EraseFail, begun};
}

ProcedureResult UpdateDeviceFlash(HwAccess& hw, ControllerTable& table, std::uint8_t* data,
                                  std::uint32_t size, std::size_t slot,
                                  const UpdateChoices& choices,
                                  const FlashBufferAllocator& allocate,
                                  const FlashProgressSink& progress, FlashBackup* backup,
                                  const RecoveryContext* recovery, RecoveryOutcome* outcome,
                                  std::uint32_t* attemptsBegun) {
    std::uint32_t own = 0;
    std::uint32_t& begun = AttemptCounter(attemptsBegun, own);
    if (slot >= table.slots.size()) {
        return {StatusCode::SpiInitFail, 0};
    }
    RecoveryOutcome ignored;
    RecoveryOutcome& heard = outcome != nullptr ? *outcome : ignored;
    if (data == nullptr) {
        size = 0;
    }
    ControllerRecord& c = table.slots[slot];
    const ProcedureResult result = UpdateOnOwnAccess(hw, c, data, size, slot, choices, allocate,
                                                     progress, backup, recovery, heard, begun);
    if (result.code == StatusCode::UpdatePass && recovery != nullptr) {
        DropKeptTables(c, *recovery, heard);
    }
    return result;
}

ProcedureResult RestoreDeviceFlash(HwAccess& hw, ControllerTable& table, std::size_t slot,
                                   const BoardIdentity& expected, const std::uint8_t* data,
                                   const FlashBufferAllocator& allocate,
                                   const FlashProgressSink& progress, FlashBackup* backup,
                                   std::uint32_t* attemptsBegun) {
    std::uint32_t own = 0;
    std::uint32_t& begun = AttemptCounter(attemptsBegun, own);
    if (slot >= table.slots.size()) {
        return {StatusCode::SpiInitFail, 0};
    }
    const OpenedFlash opened(hw, table.slots[slot]);
    if (!opened.Ready()) {
        return {OpenFailure(opened.Access()), 0};
    }
    const FlashDevice& device = opened.Device();
    // Checked again on this very access: another board or part must never get these bytes.
    if (data == nullptr || IdentityOf(opened.Record()) != expected) {
        return {StatusCode::NoOperation, 0};
    }
    if (!BackUpFlash(hw, device, slot, backup, allocate, progress)) {
        return {StatusCode::UpdateFail, 0};
    }
    const bool written =
        WriteFlashImage(hw, device, data, expected.flashSize, allocate, progress, &begun);
    return {written ? StatusCode::UpdatePass : StatusCode::UpdateFail, begun};
}

KeptTableLengths KeptLengths(const UpdateChoices& choices, std::uint32_t size) {
    const auto kept = [size](bool keep, std::uint32_t offset, std::uint32_t length) {
        return !keep || size <= offset ? std::uint32_t{0} : std::min(length, size - offset);
    };
    return {kept(choices.keepCustomerConfig, layout::kCustomerConfigOffset,
                 layout::kCustomerConfigLength),
            kept(choices.keepRecordTable, layout::kRecordTableOffset, layout::kRecordTableLength)};
}

} // namespace nimbrel
