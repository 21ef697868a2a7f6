/*
 * Supplies the constant tables that tell the flash code how to talk to each supported part. A row
 * of kFlashParts carries the ID bytes, size, page size and time-outs, plus an index into
 * kFlashCommandSets, which CommandSetOf turns into opcodes. Code holding ID bytes or a name looks
 * up the row here, and DefaultFlashPart builds a usable description when no row fits. The tables
 * are constants, so a pointer returned by a lookup stays valid for the whole run and is not to be
 * freed.
 */
#include "flash/FlashPart.h"

#include <algorithm>

namespace nimbrel {

namespace {

// Builds the fixed-size name field at compile time. Unused places stay NUL, which is where
// FlashPart::Name() stops: "W25X10CL" fills 8 places and leaves 6 NULs. A name of exactly 14
// characters would have no terminator, which Name() handles by its bound; longer names are cut to
// 14.
constexpr std::array<char, 14> PartName(std::string_view s) {
    std::array<char, 14> n{};
    for (std::size_t i = 0; i < s.size() && i < n.size(); ++i) {
        n[i] = s[i];
    }
    return n;
}

// The arguments follow the table's reading order, not the member order of FlashPart: name and size
// come before the command set here. Swapping two numeric arguments can still compile, so check a
// new row column by column.
constexpr FlashPart Row(std::uint8_t m, std::uint8_t d, std::uint8_t c, std::string_view name,
                        std::uint16_t sizeKB, std::uint8_t set, std::uint8_t swl, std::uint8_t ewsr,
                        std::uint16_t page) {
    // Every row gets the same limits, 1000 ms for an ordinary busy wait and 20000 ms for a chip
    // erase; a part needing others would need a further parameter.
    return FlashPart{{m, d, c}, set, sizeKB, swl, ewsr, page, PartName(name), 1000, 20000};
}

} // namespace

// clang-format off
const std::array<FlashCommandSet, kFlashCommandSetCount> kFlashCommandSets{{
    {0x06, 0x04, 0x05, 0x00, 0x01, 0x00, 0x03, 0x0B, 0xC7, 0x20, 0x02, 0x00},
    {0x06, 0x04, 0x05, 0x00, 0x01, 0x00, 0x03, 0x0B, 0xC7, 0xD7, 0x02, 0x00},
    {0x06, 0x04, 0x05, 0x00, 0x01, 0x00, 0x03, 0x0B, 0xC7, 0x20, 0x02, 0x00},
    {0x06, 0x04, 0x05, 0x00, 0x01, 0x50, 0x03, 0x0B, 0xC7, 0x20, 0x02, 0xAF},
    {0x06, 0x04, 0x05, 0x00, 0x01, 0x50, 0x03, 0x00, 0x60, 0x20, 0x02, 0xAF},
    {0x06, 0x04, 0x05, 0x35, 0x01, 0x00, 0x03, 0x0B, 0xC7, 0x20, 0x02, 0x00},
    {0x06, 0x04, 0x05, 0x35, 0x01, 0x50, 0x03, 0x0B, 0xC7, 0x20, 0x02, 0xAF},
    {0x06, 0x04, 0x05, 0x00, 0x01, 0x00, 0x03, 0x0B, 0xC7, 0x00, 0x02, 0x00},
}};

// The sixth column is the index into kFlashCommandSets. CommandSetOf takes it modulo 8, so an
// index of 8 would quietly select set 0. The rows that need the status-write enable use sets 3, 4
// and 6, which have an opcode for it, and the two rows with a two-byte status write use sets 5 and
// 6, which have a second status read. Row 15, for instance, pairs set 6 with both. A new row needs
// kFlashPartCount raised too: extra rows do not compile, while missing ones become all-zero
// entries that a lookup for zero ID bytes would match.
const std::array<FlashPart, kFlashPartCount> kFlashParts{{
    Row(0x37, 0x30, 0x10, "A25L512", 64, 0, 1, 0, 256), // 0
    Row(0x37, 0x30, 0x11, "A25L010", 128, 0, 1, 0, 256), // 1
    Row(0x37, 0x30, 0x12, "A25L020", 256, 0, 1, 0, 256), // 2
    Row(0x37, 0x30, 0x13, "A25L040", 512, 0, 1, 0, 256), // 3
    Row(0x1F, 0x65, 0x00, "AT25F512B", 64, 0, 1, 0, 256), // 4
    Row(0x1C, 0x31, 0x10, "EN25F05", 64, 0, 1, 0, 256), // 5
    Row(0x1C, 0x31, 0x11, "EN25F10", 128, 0, 1, 0, 256), // 6
    Row(0x1C, 0x31, 0x12, "EN25F20", 256, 0, 1, 0, 256), // 7
    Row(0x1C, 0x31, 0x13, "EN25F40", 512, 0, 1, 0, 256), // 8
    Row(0xC2, 0x20, 0x10, "MX25L512E", 64, 0, 1, 0, 256), // 9
    Row(0xC2, 0x20, 0x11, "MX25L1006E", 128, 0, 1, 0, 256), // 10
    Row(0xC2, 0x20, 0x12, "MX25L2006E", 256, 0, 1, 0, 256), // 11
    Row(0xC2, 0x20, 0x13, "MX25L4006E", 512, 0, 1, 0, 256), // 12
    Row(0xBF, 0x48, 0xBF, "25VF512A", 64, 4, 1, 1, 1), // 13
    Row(0xBF, 0x49, 0xBF, "25VF010A", 128, 3, 1, 1, 1), // 14
    Row(0xBF, 0x25, 0x8C, "25VF020B", 256, 6, 2, 1, 1), // 15
    Row(0xBF, 0x25, 0x8D, "25VF040B", 512, 3, 1, 1, 1), // 16
    Row(0xBF, 0x43, 0xBF, "25VF020", 256, 4, 1, 1, 1), // 17
    Row(0x7F, 0x9D, 0x20, "Pm25LD512C", 64, 0, 1, 0, 256), // 18
    Row(0x7F, 0x9D, 0x21, "Pm25LD010C", 128, 0, 1, 0, 256), // 19
    Row(0x7F, 0x9D, 0x22, "Pm25LD020C", 256, 0, 1, 0, 256), // 20
    Row(0x9D, 0x7B, 0x7F, "Pm25LV512A", 64, 1, 1, 0, 256), // 21
    Row(0x7F, 0x9D, 0x7C, "Pm25LV010A", 128, 1, 1, 0, 256), // 22
    Row(0x7F, 0x9D, 0x7D, "Pm25LV020A", 256, 1, 1, 0, 256), // 23
    Row(0x7F, 0x9D, 0x7E, "Pm25LV040", 512, 1, 1, 0, 256), // 24
    Row(0xEF, 0x30, 0x10, "W25X05CL", 64, 2, 1, 0, 256), // 25
    Row(0xEF, 0x30, 0x11, "W25X10CL", 128, 2, 1, 0, 256), // 26
    Row(0xEF, 0x30, 0x12, "W25X20CL", 256, 2, 1, 0, 256), // 27
    Row(0xEF, 0x30, 0x13, "W25X40CL", 512, 2, 1, 0, 256), // 28
    Row(0xC8, 0x40, 0x10, "GD25D05", 64, 0, 1, 0, 256), // 29
    Row(0xC8, 0x40, 0x11, "GD25D10", 128, 0, 1, 0, 256), // 30
    Row(0xC8, 0x40, 0x12, "GD25D20", 256, 0, 1, 0, 256), // 31
    Row(0xC8, 0x40, 0x13, "GD25D40", 512, 0, 1, 0, 256), // 32
    Row(0xC2, 0x22, 0x10, "MX25L5121E", 64, 0, 1, 0, 32), // 33
    Row(0xC2, 0x22, 0x11, "MX25L1021E", 128, 0, 1, 0, 32), // 34
    Row(0x8C, 0x30, 0x10, "F25L05PA", 64, 0, 1, 0, 256), // 35
    Row(0x8C, 0x30, 0x11, "F25L01PA", 128, 0, 1, 0, 256), // 36
    Row(0x8C, 0x30, 0x12, "F25L02PA", 256, 0, 1, 0, 256), // 37
    Row(0x8C, 0x30, 0x13, "F25L04PA", 512, 0, 1, 0, 256), // 38
    Row(0x20, 0x20, 0x10, "M25P05", 64, 7, 1, 0, 256), // 39
    Row(0x20, 0x20, 0x11, "M25P10", 128, 7, 1, 0, 256), // 40
    Row(0x20, 0x80, 0x11, "M25PE10", 128, 7, 1, 0, 256), // 41
    Row(0x20, 0x20, 0x12, "M25P20", 256, 7, 1, 0, 256), // 42
    Row(0x20, 0x80, 0x12, "M25PE20S", 256, 7, 1, 0, 256), // 43
    Row(0x20, 0x20, 0x13, "M25P40", 512, 7, 1, 0, 256), // 44
    Row(0x20, 0x80, 0x13, "M25PE40", 512, 0, 1, 0, 256), // 45
    Row(0x1F, 0x43, 0x00, "AT25DF021", 256, 0, 1, 0, 256), // 46
    Row(0x1F, 0x44, 0x01, "AT25DF021A", 512, 0, 1, 0, 256), // 47
    Row(0xC8, 0x41, 0x12, "GD25Q21B", 256, 5, 2, 0, 256), // 48
    Row(0x1C, 0x20, 0x10, "EN25P05", 512, 7, 1, 0, 256), // 49
    Row(0x68, 0x40, 0x10, "BY25D05", 64, 0, 1, 0, 256), // 50
    Row(0x68, 0x40, 0x11, "BY25D10", 128, 0, 1, 0, 256), // 51
    Row(0x68, 0x40, 0x12, "BY25D20", 256, 0, 1, 0, 256), // 52
    Row(0x68, 0x40, 0x13, "BY25D40", 512, 0, 1, 0, 256), // 53
    Row(0xC8, 0x64, 0x10, "GD25WD05", 64, 0, 1, 0, 256), // 54
    Row(0xC8, 0x64, 0x11, "GD25WD10", 128, 0, 1, 0, 256), // 55
    Row(0xC8, 0x64, 0x12, "GD25WD20", 256, 0, 1, 0, 256), // 56
    Row(0xC8, 0x64, 0x13, "GD25WD40", 512, 0, 1, 0, 256), // 57
    Row(0x9D, 0x40, 0x10, "IS25LQ512", 64, 0, 1, 0, 256), // 58
    Row(0x9D, 0x40, 0x11, "IS25LQ010", 128, 0, 1, 0, 256), // 59
    Row(0x9D, 0x40, 0x12, "IS25LQ020", 256, 0, 1, 0, 256), // 60
    Row(0x9D, 0x40, 0x13, "IS25LQ040", 512, 0, 1, 0, 256), // 61
    Row(0xC2, 0x23, 0x10, "MX25L512F", 64, 0, 1, 0, 256), // 62
    Row(0xC2, 0x23, 0x11, "MX25V1035F", 128, 0, 1, 0, 256), // 63
    Row(0xC2, 0x23, 0x12, "MX25V2035F", 256, 0, 1, 0, 256), // 64
    Row(0xC2, 0x23, 0x13, "MX25V4035F", 512, 0, 1, 0, 256), // 65
    Row(0x85, 0x60, 0x10, "P25Q05H", 64, 0, 1, 0, 256), // 66
    Row(0x85, 0x40, 0x10, "P25Q06H", 64, 0, 1, 0, 256), // 67
    Row(0x85, 0x60, 0x11, "P25Q10H", 128, 0, 1, 0, 256), // 68
    Row(0x85, 0x40, 0x11, "P25Q11H", 128, 0, 1, 0, 256), // 69
    Row(0x85, 0x60, 0x12, "P25Q20H", 256, 0, 1, 0, 256), // 70
    Row(0x85, 0x40, 0x12, "P25Q21H", 256, 0, 1, 0, 256), // 71
    Row(0x85, 0x60, 0x13, "P25Q40H", 512, 0, 1, 0, 256), // 72
    Row(0xEF, 0x40, 0x12, "W25Q20CL", 256, 2, 1, 0, 256), // 73
    Row(0xEF, 0x40, 0x13, "W25Q40CL", 512, 2, 1, 0, 256), // 74
}};
// clang-format on

FlashPart DefaultFlashPart(const std::array<std::uint8_t, 3>& jedecId) {
    // Uses set 0, 512 KB, a one-byte status write and 256-byte pages, the same working values as
    // row 12. 512 KB is also the largest size in the table. The caller's ID bytes are kept, so an
    // unlisted part can still be told apart by them.
    return FlashPart{jedecId, 0, 512, 1, 0, 256, PartName("Unknown"), 1000, 20000};
}

// All three bytes must match in order; EF 30 11 gives row 26, W25X10CL. The IDs in the table are
// distinct, so row order does not affect the result.
const FlashPart* FindFlashPartById(const std::array<std::uint8_t, 3>& jedecId) {
    auto it = std::find_if(kFlashParts.begin(), kFlashParts.end(),
                           [&](const FlashPart& p) { return p.jedecId == jedecId; });
    // Returns the address of the table row itself, not a copy.
    return it == kFlashParts.end() ? nullptr : &*it;
}

// Compares the whole name, including case, without its NUL padding. "25VF020" therefore finds row
// 17 and not row 15, "25VF020B".
const FlashPart* FindFlashPartByName(std::string_view name) {
    auto it = std::find_if(kFlashParts.begin(), kFlashParts.end(),
                           [&](const FlashPart& p) { return p.Name() == name; });
    return it == kFlashParts.end() ? nullptr : &*it;
}

} // namespace nimbrel
