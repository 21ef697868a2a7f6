#pragma once

#include <cstdint>
#include <string_view>

namespace nimbrel {

// One result per slot; the file check shares the number space so a failed check can be
// written into every selected slot. Values without a name (7, 8, 18, ...) may still occur
// in storage and read as "None" / fail.
enum class StatusCode : std::int32_t {
    NoOperation = 0,
    SpiInitFail = 1,
    SpiGrantFail = 2,
    FlashNotDetected = 3,
    EraseFail = 4,
    ErasePass = 5,
    FlashTooSmall = 6,
    UpdateFail = 9,
    UpdatePass = 10,
    FileOpenFail = 11,
    FileMemoryFail = 12,
    FileInvalid = 13,
    FileMissing = 14,
    FileCheckPass = 15,
    FileNotChecked = 16,
    NoDevice = 17,
};

// How a code is counted and coloured.
enum class ResultClass : std::uint8_t { Pass, Neutral, Fail };

constexpr std::int32_t ToInt(StatusCode code) {
    return static_cast<std::int32_t>(code);
}

constexpr std::string_view StatusText(StatusCode code) {
    switch (code) {
    case StatusCode::NoOperation:
        return "No operations.";
    case StatusCode::SpiInitFail:
        return "Init SPI controller fail.";
    case StatusCode::SpiGrantFail:
        return "Get SPI control Grant fail.";
    case StatusCode::FlashNotDetected:
        return "Can't detect SPI flash ROM.";
    case StatusCode::EraseFail:
        return "Erase SPI flash ROM fail.";
    case StatusCode::ErasePass:
        return "Erase SPI flash ROM pass.";
    case StatusCode::FlashTooSmall:
        return "SPI ROM capacity less than ROM file.";
    case StatusCode::UpdateFail:
        return "Update SPI flash ROM fail.";
    case StatusCode::UpdatePass:
        return "Update SPI flash ROM pass.";
    case StatusCode::FileOpenFail:
        return "Can't open the file";
    case StatusCode::FileMemoryFail:
        return "Allocate memory fail.";
    case StatusCode::FileInvalid:
        return "Not a valid ROM file.";
    case StatusCode::FileMissing:
        return "A ROM file must be designated.";
    case StatusCode::NoDevice:
        return "No device to operate.";
    default:
        // FileCheckPass, FileNotChecked and unassigned numbers.
        return "None";
    }
}

constexpr ResultClass StatusClass(StatusCode code) {
    switch (code) {
    case StatusCode::ErasePass:
    case StatusCode::UpdatePass:
        return ResultClass::Pass;
    case StatusCode::NoOperation:
        return ResultClass::Neutral;
    default:
        return ResultClass::Fail;
    }
}

constexpr bool IsPass(StatusCode code) {
    return StatusClass(code) == ResultClass::Pass;
}

} // namespace nimbrel
