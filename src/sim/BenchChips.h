#pragma once
// The SPI NOR chips the bench can carry, as the chips themselves behave: what they answer to
// the identification reads, their size and program unit, the opcodes they obey, their status
// register and their busy times. Written apart from the program's part table on purpose: a
// wrong row there must meet a chip here that does not do what the row says.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace nimbrel::sim {

// Opcodes a chip obeys; 0: it has no such command. Anything else is ignored.
struct ChipOpcodes {
    std::uint8_t writeEnable;
    std::uint8_t writeDisable;
    std::uint8_t readStatus;
    std::uint8_t readStatus2;       // second status register
    std::uint8_t enableWriteStatus; // opens the next frame to a status write
    std::uint8_t writeStatus;
    std::uint8_t read;
    std::uint8_t fastRead; // one dummy byte after the address
    std::uint8_t pageProgram;
    std::uint8_t sectorErase; // the 4 KB sector holding the address
    std::uint8_t chipErase;
};

enum class IdAnswer : std::uint8_t {
    // 0x9F: the three ID bytes; 0xAB: the device byte, repeated.
    Jedec,
    // Older chips: 0x9F reads all ones; 0xAB gives maker and device bytes alternating.
    SignatureOnly,
};

enum class ProgramMode : std::uint8_t {
    // Data past the end of the page wraps to its start and replaces what was there.
    Page,
    // One byte per program command, the first after the address; more are ignored.
    Byte,
};

enum class StatusWriteGate : std::uint8_t {
    WriteEnable,       // a status write needs the write-enable latch
    EnableWriteStatus, // it needs the enable-write-status opcode in the frame just before
};

struct ChipStatus {
    StatusWriteGate gate = StatusWriteGate::WriteEnable;
    std::uint8_t writeBytes = 1;     // 2: the second byte sets the second status register
    std::uint8_t protectBits = 0x1C; // any of them set refuses programs and erases
};

struct ChipTiming {
    double pageProgramMs = 0.7;
    double byteProgramUs = 20; // byte-program chips
    double sectorEraseMs = 45;
    double chipEraseMsPerKB = 4;
    double statusWriteMs = 10;
};

struct BenchChip {
    std::string_view name;
    std::array<std::uint8_t, 3> id{};
    IdAnswer answers = IdAnswer::Jedec;
    std::uint32_t sizeKB = 0;
    ProgramMode program = ProgramMode::Page;
    std::uint32_t pageSize = 256; // 1 for byte-program chips
    ChipOpcodes opcodes{};
    ChipStatus status{};
    ChipTiming timing{};
};

// Every chip the bench can carry by name, in no particular order.
std::span<const BenchChip> BenchChips();
const BenchChip* FindBenchChip(std::string_view name);
// The named chip that answers these ID bytes, if any.
const BenchChip* FindBenchChipById(const std::array<std::uint8_t, 3>& id);
// A chip the bench knows only by its ID bytes: 512 KB, 256-byte pages, the common opcodes;
// an ID of the form BF, device, BF answers as the older chips do.
BenchChip GenericChip(const std::array<std::uint8_t, 3>& id);

} // namespace nimbrel::sim
