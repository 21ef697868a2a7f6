#pragma once
// Supported SPI flash parts, their opcode sets, and one controller's detected part.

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

struct FlashPart {
    std::array<std::uint8_t, 3> jedecId;
    std::uint8_t commandSet;
    std::uint16_t sizeKB;
    std::uint8_t statusWriteLength;
    std::uint8_t needsEwsr;
    std::uint16_t pageSize;
    std::array<char, 14> name; // NUL-padded
    std::uint16_t busyTimeoutMs;
    std::uint16_t chipEraseTimeoutMs;

    // Bytes of the part (512 KB for the row of a part not in the table).
    constexpr std::uint32_t Bytes() const { return std::uint32_t{sizeKB} * 1024; }

    std::string_view Name() const {
        std::size_t n = 0;
        while (n < name.size() && name[n] != '\0') {
            ++n;
        }
        return {name.data(), n};
    }
};

// What the last detection found on a controller's flash; its record keeps this.
struct DetectedFlash {
    FlashPart part{};
    bool known = false; // a listed row: chip erase; otherwise sector erase

    // Whether an image of `imageBytes` may be written here. A part not listed has no size we
    // trust, so it is never refused for its size.
    constexpr bool Holds(std::uint32_t imageBytes) const {
        return !known || imageBytes <= part.Bytes();
    }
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
