#pragma once
// The per-slot erase and update procedures of a Start run. Each opens its own access cycle
// (window, grant, detection) and finishes it before returning.

#include "flash/FlashBuffer.h"
#include "flash/FlashProgress.h"
#include "hw/ControllerTable.h"
#include "hw/HwAccess.h"
#include "update/StatusCode.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace nimbrel {

inline constexpr int kGrantAttempts = 3;

inline constexpr std::string_view kFoundKnownPartText = "Find a SPI ROM";
inline constexpr std::string_view kFoundUnknownPartText = "Find a SPI rom not in supported list.";

// What the operator chose for an update. A keep flag preserves the device's own table:
// it is read from the flash into the image before the image is written.
struct UpdateChoices {
    bool registerTableOnly = false; // write only image bytes 0-255
    bool keepCustomerConfig = false;
    bool keepRecordTable = false;
};

// Receives the Status cell text the erase procedure shows once the part is identified.
using StatusCellWriter = std::function<void(std::size_t slot, std::string_view text)>;

// SpiInitFail, SpiGrantFail, FlashNotDetected, EraseFail or ErasePass. A slot beyond the
// table gives SpiInitFail without touching anything. progress hears the erase and blank check.
StatusCode EraseDeviceFlash(HwAccess& hw, ControllerTable& table, std::size_t slot,
                            const StatusCellWriter& writeStatusCell,
                            const FlashBufferAllocator& allocate = {},
                            const FlashProgressSink& progress = {});

struct RecoveryContext;
struct RecoveryOutcome;

// SpiInitFail, SpiGrantFail, FlashNotDetected, FlashTooSmall, UpdateFail or UpdatePass.
// Kept tables are copied into data in place (only the part that lies inside size), so the
// next slot receives the image as this one left it. A table read that fails ends the slot
// with UpdateFail before anything is erased, and leaves data as it was. progress hears the
// kept-table reads (one ReadingTables phase over both tables) and then the phases of the image
// write. With a recovery store, the kept tables are written to the slot's record before the
// first erase (a record that cannot be written ends the slot with UpdateFail, nothing erased),
// taken from it where an interrupted update left the flash without them, and the record is
// removed once the update passed (flash/TableRecovery.h); outcome hears what was done.
StatusCode UpdateDeviceFlash(HwAccess& hw, ControllerTable& table, std::uint8_t* data,
                             std::uint32_t size, std::size_t slot, const UpdateChoices& choices,
                             const FlashBufferAllocator& allocate = {},
                             const FlashProgressSink& progress = {},
                             const RecoveryContext* recovery = nullptr,
                             RecoveryOutcome* outcome = nullptr);

} // namespace nimbrel
