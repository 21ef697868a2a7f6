#pragma once
// The per-slot erase and update procedures of a Start run. Each opens its own access cycle
// (window, grant, detection: flash/OpenedFlash.h) and gives it back before returning.

#include "flash/FlashBackup.h"
#include "flash/FlashBuffer.h"
#include "flash/FlashProgress.h"
#include "hw/ControllerTable.h"
#include "hw/HwAccess.h"
#include "hw/OpenedController.h"
#include "update/StatusCode.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace nimbrel {

inline constexpr std::string_view kFoundKnownPartText = "Find a SPI ROM";
inline constexpr std::string_view kFoundUnknownPartText = "Find a SPI rom not in supported list.";

// What the operator chose for an update. A keep flag preserves the device's own table:
// it is read from the flash into the image before the image is written.
struct UpdateChoices {
    bool registerTableOnly = false; // write only image bytes 0-255
    bool keepCustomerConfig = false;
    bool keepRecordTable = false;
    // The kept tables are already in the image and secured (KeepTablesBeforeErase): the update
    // neither reads them from the flash again nor writes their record again.
    bool keptTablesRead = false;
};

// How many bytes of each table the choices keep in an image of `size` bytes: a table, or its
// part, past the image's end is not kept.
struct KeptTableLengths {
    std::uint32_t customerConfig = 0;
    std::uint32_t recordTable = 0;
};
KeptTableLengths KeptLengths(const UpdateChoices& choices, std::uint32_t size);

// A procedure's end: its code and the erase (or erase and program) attempts it began. Each
// procedure also takes an optional attemptsBegun, counted as the attempts begin, so that a
// caller still knows them when the work throws part-way.
struct ProcedureResult {
    StatusCode code = StatusCode::NoOperation;
    std::uint32_t attempts = 0;
    bool operator==(const ProcedureResult&) const = default;
};

// Receives the Status cell text the erase procedure shows once the part is identified.
using StatusCellWriter = std::function<void(std::size_t slot, std::string_view text)>;

// SpiInitFail, SpiGrantFail, FlashNotDetected, EraseFail or ErasePass. A slot beyond the
// table gives SpiInitFail without touching anything. progress hears the erase and blank check.
// With a backup that wants this slot's copy, the whole flash is read and kept first (a
// BackingUp phase); a copy that cannot be kept gives EraseFail with nothing erased.
ProcedureResult EraseDeviceFlash(HwAccess& hw, ControllerTable& table, std::size_t slot,
                                 const StatusCellWriter& writeStatusCell,
                                 const FlashBufferAllocator& allocate = {},
                                 const FlashProgressSink& progress = {},
                                 FlashBackup* backup = nullptr,
                                 std::uint32_t* attemptsBegun = nullptr);

struct RecoveryContext;
struct RecoveryOutcome;

// SpiInitFail, SpiGrantFail, FlashNotDetected, FlashTooSmall, UpdateFail or UpdatePass.
// Kept tables are copied into data in place (only the part that lies inside size), so the
// next slot receives the image as this one left it. A table read that fails ends the slot
// with UpdateFail before anything is erased, and leaves data as it was. progress hears the
// kept-table reads (one ReadingTables phase over both tables) and then the phases of the image
// write. A backup is taken as in EraseDeviceFlash, after the capacity check and before the
// kept-table reads; one that cannot be kept gives UpdateFail with nothing erased. With a
// recovery store, the kept tables are written to the slot's record before the first erase (a
// record that cannot be written ends the slot with UpdateFail, nothing erased), taken from it
// where an interrupted update left the flash without them, and the record is removed once the
// update passed (update/TableRecovery.h); outcome hears what was done.
ProcedureResult
UpdateDeviceFlash(HwAccess& hw, ControllerTable& table, std::uint8_t* data, std::uint32_t size,
                  std::size_t slot, const UpdateChoices& choices,
                  const FlashBufferAllocator& allocate = {}, const FlashProgressSink& progress = {},
                  FlashBackup* backup = nullptr, const RecoveryContext* recovery = nullptr,
                  RecoveryOutcome* outcome = nullptr, std::uint32_t* attemptsBegun = nullptr);

// For a slot that is erased before its update: reads the tables the choices keep into data
// and secures them as UpdateDeviceFlash would, on an access of its own, before the erase
// blanks them. NoOperation when done (also when the image is too large for the part: the update
// then fails on that by itself); SpiInitFail, SpiGrantFail, FlashNotDetected or UpdateFail
// (nothing secured) otherwise, and the slot must then not be erased.
StatusCode KeepTablesBeforeErase(HwAccess& hw, ControllerTable& table, std::uint8_t* data,
                                 std::uint32_t size, std::size_t slot, const UpdateChoices& choices,
                                 const FlashProgressSink& progress = {},
                                 const RecoveryContext* recovery = nullptr,
                                 RecoveryOutcome* outcome = nullptr);

// Writes a full copy of a flash back onto the part it came from: data holds expected.size
// bytes. After the detection the controller and part must be the ones expected names, else
// NoOperation with nothing erased. Then a backup as in EraseDeviceFlash, and the whole part is
// erased, blank checked, programmed and verified (up to three attempts): UpdatePass or
// UpdateFail. Also SpiInitFail, SpiGrantFail or FlashNotDetected as the others.
ProcedureResult RestoreDeviceFlash(HwAccess& hw, ControllerTable& table, std::size_t slot,
                                   const BoardIdentity& expected, const std::uint8_t* data,
                                   const FlashBufferAllocator& allocate = {},
                                   const FlashProgressSink& progress = {},
                                   FlashBackup* backup = nullptr,
                                   std::uint32_t* attemptsBegun = nullptr);

} // namespace nimbrel
