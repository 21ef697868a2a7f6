/*
 * Holds the fixed table of SPI NOR chips a bench can carry, with the lookups over it. The rows
 * share a few opcode sets and status presets, each opcode set derived at compile time from one
 * common set by replacing single fields. A compile-time check over the finished table stops the
 * build when a row contradicts itself. The lookups scan the table and return a pointer to the
 * constant row, or null when none matches, while an ID can also be turned into a default chip
 * built by value. Nothing here changes at run time, so the functions can be called in any order.
 */
#include "sim/BenchChips.h"

#include <algorithm>

namespace nimbrel::sim {

namespace {

// The base of every other set below and of GenericChip, so a change here reaches nearly all chips.
// The two zeros mean the chip has no such command. The zero in enableWriteStatus also ties this
// set to the default WriteEnable gate, because Consistent rejects any other pairing.
constexpr ChipOpcodes kCommon{.writeEnable = 0x06,
                              .writeDisable = 0x04,
                              .readStatus = 0x05,
                              .readStatus2 = 0x00,
                              .enableWriteStatus = 0x00,
                              .writeStatus = 0x01,
                              .read = 0x03,
                              .fastRead = 0x0B,
                              .pageProgram = 0x02,
                              .sectorErase = 0x20,
                              .chipErase = 0xC7};

// Takes the base by value and changes the one field the member pointer names, so the set passed in
// stays as it was. Calls nest to replace several fields. It has to stay constexpr, since the table
// and its static_assert are evaluated at compile time.
constexpr ChipOpcodes With(ChipOpcodes base, std::uint8_t ChipOpcodes::*field, std::uint8_t value) {
    base.*field = value;
    return base;
}

// A set holds one sector erase opcode, so 0xD7 replaces 0x20 and a chip with this set ignores
// 0x20.
constexpr ChipOpcodes kSectorEraseD7 = With(kCommon, &ChipOpcodes::sectorErase, 0xD7);
// Only 64 KB block erases, which the bench does not model.
constexpr ChipOpcodes kNoSectorErase = With(kCommon, &ChipOpcodes::sectorErase, 0x00);
// Adds the read of the second status register only. The status write still goes through the
// write-enable latch, so a row with this set keeps the default gate.
constexpr ChipOpcodes kStatus2 = With(kCommon, &ChipOpcodes::readStatus2, 0x35);
// A row with this set needs a status whose gate is EnableWriteStatus, such as kAfterEwsr, or the
// build fails.
constexpr ChipOpcodes kEwsr = With(kCommon, &ChipOpcodes::enableWriteStatus, 0x50);
// The innermost call applies first, but the order has no effect because each call sets a different
// field. Here 0x60 takes the place of 0xC7 for chip erase, and the zero removes fast read, leaving
// 0x03 as the only read of the contents.
constexpr ChipOpcodes kEwsrChipErase60 =
    With(With(With(kCommon, &ChipOpcodes::enableWriteStatus, 0x50), &ChipOpcodes::chipErase, 0x60),
         &ChipOpcodes::fastRead, 0x00);
// Starts from kStatus2, so it carries both 0x35 and 0x50.
constexpr ChipOpcodes kStatus2Ewsr = With(kStatus2, &ChipOpcodes::enableWriteStatus, 0x50);

// Only the gate differs from the ChipStatus defaults: a status write still takes one byte and the
// protect bits stay 0x1C.
constexpr ChipStatus kAfterEwsr{.gate = StatusWriteGate::EnableWriteStatus};
// Belongs with an opcode set that has readStatus2, so the register set by the second byte can be
// read back. Consistent does not compare these two fields, so the rows have to keep them matched.
constexpr ChipStatus kTwoBytes{.writeBytes = 2};
constexpr ChipStatus kTwoBytesAfterEwsr{.gate = StatusWriteGate::EnableWriteStatus,
                                        .writeBytes = 2};

// clang-format off
constexpr BenchChip kChips[] = {
    {.name = "A25L512", .id = {0x37, 0x30, 0x10}, .sizeKB = 64, .opcodes = kCommon},
    {.name = "A25L010", .id = {0x37, 0x30, 0x11}, .sizeKB = 128, .opcodes = kCommon},
    {.name = "A25L020", .id = {0x37, 0x30, 0x12}, .sizeKB = 256, .opcodes = kCommon},
    {.name = "A25L040", .id = {0x37, 0x30, 0x13}, .sizeKB = 512, .opcodes = kCommon},
    {.name = "AT25F512B", .id = {0x1F, 0x65, 0x00}, .sizeKB = 64, .opcodes = kCommon},
    {.name = "EN25F05", .id = {0x1C, 0x31, 0x10}, .sizeKB = 64, .opcodes = kCommon},
    {.name = "EN25F10", .id = {0x1C, 0x31, 0x11}, .sizeKB = 128, .opcodes = kCommon},
    {.name = "EN25F20", .id = {0x1C, 0x31, 0x12}, .sizeKB = 256, .opcodes = kCommon},
    {.name = "EN25F40", .id = {0x1C, 0x31, 0x13}, .sizeKB = 512, .opcodes = kCommon},
    {.name = "MX25L512E", .id = {0xC2, 0x20, 0x10}, .sizeKB = 64, .opcodes = kCommon},
    {.name = "MX25L1006E", .id = {0xC2, 0x20, 0x11}, .sizeKB = 128, .opcodes = kCommon},
    {.name = "MX25L2006E", .id = {0xC2, 0x20, 0x12}, .sizeKB = 256, .opcodes = kCommon},
    {.name = "MX25L4006E", .id = {0xC2, 0x20, 0x13}, .sizeKB = 512, .opcodes = kCommon},
    {.name = "25VF512A", .id = {0xBF, 0x48, 0xBF}, .answers = IdAnswer::SignatureOnly, .sizeKB = 64, .program = ProgramMode::Byte, .pageSize = 1, .opcodes = kEwsrChipErase60, .status = kAfterEwsr},
    {.name = "25VF010A", .id = {0xBF, 0x49, 0xBF}, .answers = IdAnswer::SignatureOnly, .sizeKB = 128, .program = ProgramMode::Byte, .pageSize = 1, .opcodes = kEwsr, .status = kAfterEwsr},
    {.name = "25VF020B", .id = {0xBF, 0x25, 0x8C}, .sizeKB = 256, .program = ProgramMode::Byte, .pageSize = 1, .opcodes = kStatus2Ewsr, .status = kTwoBytesAfterEwsr},
    {.name = "25VF040B", .id = {0xBF, 0x25, 0x8D}, .sizeKB = 512, .program = ProgramMode::Byte, .pageSize = 1, .opcodes = kEwsr, .status = kAfterEwsr},
    {.name = "25VF020", .id = {0xBF, 0x43, 0xBF}, .answers = IdAnswer::SignatureOnly, .sizeKB = 256, .program = ProgramMode::Byte, .pageSize = 1, .opcodes = kEwsrChipErase60, .status = kAfterEwsr},
    {.name = "Pm25LD512C", .id = {0x7F, 0x9D, 0x20}, .sizeKB = 64, .opcodes = kCommon},
    {.name = "Pm25LD010C", .id = {0x7F, 0x9D, 0x21}, .sizeKB = 128, .opcodes = kCommon},
    {.name = "Pm25LD020C", .id = {0x7F, 0x9D, 0x22}, .sizeKB = 256, .opcodes = kCommon},
    {.name = "Pm25LV512A", .id = {0x9D, 0x7B, 0x7F}, .sizeKB = 64, .opcodes = kSectorEraseD7},
    {.name = "Pm25LV010A", .id = {0x7F, 0x9D, 0x7C}, .sizeKB = 128, .opcodes = kSectorEraseD7},
    {.name = "Pm25LV020A", .id = {0x7F, 0x9D, 0x7D}, .sizeKB = 256, .opcodes = kSectorEraseD7},
    {.name = "Pm25LV040", .id = {0x7F, 0x9D, 0x7E}, .sizeKB = 512, .opcodes = kSectorEraseD7},
    {.name = "W25X05CL", .id = {0xEF, 0x30, 0x10}, .sizeKB = 64, .opcodes = kCommon},
    {.name = "W25X10CL", .id = {0xEF, 0x30, 0x11}, .sizeKB = 128, .opcodes = kCommon},
    {.name = "W25X20CL", .id = {0xEF, 0x30, 0x12}, .sizeKB = 256, .opcodes = kCommon},
    {.name = "W25X40CL", .id = {0xEF, 0x30, 0x13}, .sizeKB = 512, .opcodes = kCommon},
    {.name = "GD25D05", .id = {0xC8, 0x40, 0x10}, .sizeKB = 64, .opcodes = kCommon},
    {.name = "GD25D10", .id = {0xC8, 0x40, 0x11}, .sizeKB = 128, .opcodes = kCommon},
    {.name = "GD25D20", .id = {0xC8, 0x40, 0x12}, .sizeKB = 256, .opcodes = kCommon},
    {.name = "GD25D40", .id = {0xC8, 0x40, 0x13}, .sizeKB = 512, .opcodes = kCommon},
    {.name = "MX25L5121E", .id = {0xC2, 0x22, 0x10}, .sizeKB = 64, .pageSize = 32, .opcodes = kCommon},
    {.name = "MX25L1021E", .id = {0xC2, 0x22, 0x11}, .sizeKB = 128, .pageSize = 32, .opcodes = kCommon},
    {.name = "F25L05PA", .id = {0x8C, 0x30, 0x10}, .sizeKB = 64, .opcodes = kCommon},
    {.name = "F25L01PA", .id = {0x8C, 0x30, 0x11}, .sizeKB = 128, .opcodes = kCommon},
    {.name = "F25L02PA", .id = {0x8C, 0x30, 0x12}, .sizeKB = 256, .opcodes = kCommon},
    {.name = "F25L04PA", .id = {0x8C, 0x30, 0x13}, .sizeKB = 512, .opcodes = kCommon},
    {.name = "M25P05", .id = {0x20, 0x20, 0x10}, .sizeKB = 64, .opcodes = kNoSectorErase},
    {.name = "M25P10", .id = {0x20, 0x20, 0x11}, .sizeKB = 128, .opcodes = kNoSectorErase},
    {.name = "M25PE10", .id = {0x20, 0x80, 0x11}, .sizeKB = 128, .opcodes = kNoSectorErase},
    {.name = "M25P20", .id = {0x20, 0x20, 0x12}, .sizeKB = 256, .opcodes = kNoSectorErase},
    {.name = "M25PE20S", .id = {0x20, 0x80, 0x12}, .sizeKB = 256, .opcodes = kNoSectorErase},
    {.name = "M25P40", .id = {0x20, 0x20, 0x13}, .sizeKB = 512, .opcodes = kNoSectorErase},
    {.name = "M25PE40", .id = {0x20, 0x80, 0x13}, .sizeKB = 512, .opcodes = kCommon},
    {.name = "AT25DF021", .id = {0x1F, 0x43, 0x00}, .sizeKB = 256, .opcodes = kCommon},
    // These two IDs carry 512 KB on the boards this bench models, whatever the names suggest;
    // a bench file gives "sizeKB" for a smaller chip.
    {.name = "AT25DF021A", .id = {0x1F, 0x44, 0x01}, .sizeKB = 512, .opcodes = kCommon},
    {.name = "GD25Q21B", .id = {0xC8, 0x41, 0x12}, .sizeKB = 256, .opcodes = kStatus2, .status = kTwoBytes},
    {.name = "EN25P05", .id = {0x1C, 0x20, 0x10}, .sizeKB = 512, .opcodes = kNoSectorErase},
    {.name = "BY25D05", .id = {0x68, 0x40, 0x10}, .sizeKB = 64, .opcodes = kCommon},
    {.name = "BY25D10", .id = {0x68, 0x40, 0x11}, .sizeKB = 128, .opcodes = kCommon},
    {.name = "BY25D20", .id = {0x68, 0x40, 0x12}, .sizeKB = 256, .opcodes = kCommon},
    {.name = "BY25D40", .id = {0x68, 0x40, 0x13}, .sizeKB = 512, .opcodes = kCommon},
    {.name = "GD25WD05", .id = {0xC8, 0x64, 0x10}, .sizeKB = 64, .opcodes = kCommon},
    {.name = "GD25WD10", .id = {0xC8, 0x64, 0x11}, .sizeKB = 128, .opcodes = kCommon},
    {.name = "GD25WD20", .id = {0xC8, 0x64, 0x12}, .sizeKB = 256, .opcodes = kCommon},
    {.name = "GD25WD40", .id = {0xC8, 0x64, 0x13}, .sizeKB = 512, .opcodes = kCommon},
    {.name = "IS25LQ512", .id = {0x9D, 0x40, 0x10}, .sizeKB = 64, .opcodes = kCommon},
    {.name = "IS25LQ010", .id = {0x9D, 0x40, 0x11}, .sizeKB = 128, .opcodes = kCommon},
    {.name = "IS25LQ020", .id = {0x9D, 0x40, 0x12}, .sizeKB = 256, .opcodes = kCommon},
    {.name = "IS25LQ040", .id = {0x9D, 0x40, 0x13}, .sizeKB = 512, .opcodes = kCommon},
    {.name = "MX25L512F", .id = {0xC2, 0x23, 0x10}, .sizeKB = 64, .opcodes = kCommon},
    {.name = "MX25V1035F", .id = {0xC2, 0x23, 0x11}, .sizeKB = 128, .opcodes = kCommon},
    {.name = "MX25V2035F", .id = {0xC2, 0x23, 0x12}, .sizeKB = 256, .opcodes = kCommon},
    {.name = "MX25V4035F", .id = {0xC2, 0x23, 0x13}, .sizeKB = 512, .opcodes = kCommon},
    {.name = "P25Q05H", .id = {0x85, 0x60, 0x10}, .sizeKB = 64, .opcodes = kCommon},
    {.name = "P25Q06H", .id = {0x85, 0x40, 0x10}, .sizeKB = 64, .opcodes = kCommon},
    {.name = "P25Q10H", .id = {0x85, 0x60, 0x11}, .sizeKB = 128, .opcodes = kCommon},
    {.name = "P25Q11H", .id = {0x85, 0x40, 0x11}, .sizeKB = 128, .opcodes = kCommon},
    {.name = "P25Q20H", .id = {0x85, 0x60, 0x12}, .sizeKB = 256, .opcodes = kCommon},
    {.name = "P25Q21H", .id = {0x85, 0x40, 0x12}, .sizeKB = 256, .opcodes = kCommon},
    {.name = "P25Q40H", .id = {0x85, 0x60, 0x13}, .sizeKB = 512, .opcodes = kCommon},
    {.name = "W25Q20CL", .id = {0xEF, 0x40, 0x12}, .sizeKB = 256, .opcodes = kCommon},
    {.name = "W25Q40CL", .id = {0xEF, 0x40, 0x13}, .sizeKB = 512, .opcodes = kCommon},
};
// clang-format on

constexpr bool Consistent(const BenchChip& chip) {
    // True for byte-program chips, whose page size must then be 1, while page-program chips must
    // have any other non-zero size. A row that sets ProgramMode::Byte but leaves pageSize at its
    // default of 256 compares true with false and is rejected.
    const bool byteWise = chip.program == ProgramMode::Byte;
    // sizeKB defaults to 0, so a row that leaves it out fails here. The last comparison holds when
    // gate and opcode are both present or both absent: kEwsr with a default status gives false ==
    // true and fails.
    return chip.sizeKB > 0 && chip.pageSize > 0 && byteWise == (chip.pageSize == 1) &&
           (chip.status.gate == StatusWriteGate::EnableWriteStatus) ==
               (chip.opcodes.enableWriteStatus != 0);
}

// Checks each row on its own. Duplicate names or IDs are not detected, and the lookups would
// return the first of them.
static_assert(std::all_of(std::begin(kChips), std::end(kChips), Consistent));

// Looks at the first and third bytes only: BF 48 BF matches, BF 25 8C does not. The rows marked
// SignatureOnly all have this form.
bool SignatureOnlyId(const std::array<std::uint8_t, 3>& id) {
    return id[0] == 0xBF && id[2] == 0xBF;
}

} // namespace

// The view covers the static table itself, so it stays valid for the whole run and grows with the
// rows.
std::span<const BenchChip> BenchChips() {
    return kChips;
}

// The match is exact, including case, and an empty name finds nothing because every row has one.
const BenchChip* FindBenchChip(std::string_view name) {
    const auto it = std::find_if(std::begin(kChips), std::end(kChips),
                                 [&](const BenchChip& c) { return c.name == name; });
    return it == std::end(kChips) ? nullptr : &*it;
}

// All three bytes must match in order. The row is constant, so a caller that needs another size
// for the same ID has to change a copy.
const BenchChip* FindBenchChipById(const std::array<std::uint8_t, 3>& id) {
    const auto it = std::find_if(std::begin(kChips), std::end(kChips),
                                 [&](const BenchChip& c) { return c.id == id; });
    return it == std::end(kChips) ? nullptr : &*it;
}

// Does not consult the table, so an ID that has a row still gets the defaults: BF 48 BF yields 512
// KB with 256-byte pages, not the 64 KB byte-program chip listed above. The static_assert does not
// cover this result; it agrees with Consistent because kCommon has no enable-write-status opcode
// and the empty status keeps the WriteEnable gate.
BenchChip GenericChip(const std::array<std::uint8_t, 3>& id) {
    return BenchChip{.name = {},
                     .id = id,
                     .answers = SignatureOnlyId(id) ? IdAnswer::SignatureOnly : IdAnswer::Jedec,
                     .sizeKB = 512,
                     .program = ProgramMode::Page,
                     .pageSize = 256,
                     .opcodes = kCommon,
                     .status = {},
                     .timing = {}};
}

} // namespace nimbrel::sim
