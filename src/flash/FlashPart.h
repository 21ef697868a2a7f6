#pragma once
// Supported SPI flash parts and their opcode sets; the detected part bound for one operation.

#include "hw/DetectedFlash.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nimbrel {

struct ControllerRecord;

struct FlashCommandSet {
    std::uint8_t writeEnable;
    std::uint8_t writeDisable;
    std::uint8_t readStatus;
    std::uint8_t readStatus2;
    std::uint8_t writeStatus;
    std::uint8_t enableWriteStatus;
    std::uint8_t read;
    std::uint8_t fastRead;
    std::uint8_t chipErase;
    std::uint8_t sectorErase;
    std::uint8_t pageProgram;
    std::uint8_t autoIncrementProgram;
};

// The detected flash bound to the controller whose SPI engine reaches it, for one operation
// only (flash/OpenedFlash.h binds it): no record ever holds a pointer to itself.
struct FlashDevice : DetectedFlash {
    ControllerRecord* controller = nullptr;
};

inline constexpr std::size_t kFlashCommandSetCount = 8;

// The opcode sets by name; a row's commandSet holds one of these indices.
inline constexpr std::uint8_t kSetStandard = 0;
inline constexpr std::uint8_t kSetSectorEraseD7 = 1;  // sector erase 0xD7
inline constexpr std::uint8_t kSetW25 = 2;            // as the standard set
inline constexpr std::uint8_t kSetEwsrAai = 3;        // enable-write-status 0x50, auto-increment
inline constexpr std::uint8_t kSetEwsrAaiErase60 = 4; // also chip erase 0x60, no fast read
inline constexpr std::uint8_t kSetStatus2 = 5;        // second status register 0x35
inline constexpr std::uint8_t kSetStatus2EwsrAai = 6;
inline constexpr std::uint8_t kSetNoSectorErase = 7;

inline constexpr std::size_t kFlashPartCount = 75;

extern const std::array<FlashCommandSet, kFlashCommandSetCount> kFlashCommandSets;
extern const std::array<FlashPart, kFlashPartCount> kFlashParts;

// The row used for a part that answers but is not listed; jedecId is filled by detection.
FlashPart DefaultFlashPart(const std::array<std::uint8_t, 3>& jedecId);

// Table row for these ID bytes, or nullptr.
const FlashPart* FindFlashPartById(const std::array<std::uint8_t, 3>& jedecId);
// Table row with this name, or nullptr.
const FlashPart* FindFlashPartByName(std::string_view name);

inline const FlashCommandSet& CommandSetOf(const FlashPart& part) {
    return kFlashCommandSets[part.commandSet % kFlashCommandSetCount];
}

} // namespace nimbrel
