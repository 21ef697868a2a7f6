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

// What a row of the listing gives; every listed part has the same wait limits.
struct Listing {
    std::array<std::uint8_t, 3> id;
    std::string_view name;
    std::uint16_t sizeKB;
    std::uint8_t commandSet;
    std::uint8_t statusWriteLength;
    std::uint8_t needsEwsr;
    std::uint16_t pageSize;
};

constexpr std::uint16_t kListedBusyTimeoutMs = 1000;
constexpr std::uint16_t kListedChipEraseTimeoutMs = 20000;

constexpr FlashPart Row(const Listing& r) {
    return FlashPart{.jedecId = r.id,
                     .commandSet = r.commandSet,
                     .sizeKB = r.sizeKB,
                     .statusWriteLength = r.statusWriteLength,
                     .needsEwsr = r.needsEwsr,
                     .pageSize = r.pageSize,
                     .name = PartName(r.name),
                     .busyTimeoutMs = kListedBusyTimeoutMs,
                     .chipEraseTimeoutMs = kListedChipEraseTimeoutMs};
}

// Each set at the index its name stands for.
constexpr std::array<FlashCommandSet, kFlashCommandSetCount> CommandSets() {
    std::array<FlashCommandSet, kFlashCommandSetCount> sets{};
    sets[kSetStandard] = {.writeEnable = 0x06,
                          .writeDisable = 0x04,
                          .readStatus = 0x05,
                          .readStatus2 = 0x00,
                          .writeStatus = 0x01,
                          .enableWriteStatus = 0x00,
                          .read = 0x03,
                          .fastRead = 0x0B,
                          .chipErase = 0xC7,
                          .sectorErase = 0x20,
                          .pageProgram = 0x02,
                          .autoIncrementProgram = 0x00};
    sets[kSetSectorEraseD7] = {.writeEnable = 0x06,
                               .writeDisable = 0x04,
                               .readStatus = 0x05,
                               .readStatus2 = 0x00,
                               .writeStatus = 0x01,
                               .enableWriteStatus = 0x00,
                               .read = 0x03,
                               .fastRead = 0x0B,
                               .chipErase = 0xC7,
                               .sectorErase = 0xD7,
                               .pageProgram = 0x02,
                               .autoIncrementProgram = 0x00};
    sets[kSetW25] = {.writeEnable = 0x06,
                     .writeDisable = 0x04,
                     .readStatus = 0x05,
                     .readStatus2 = 0x00,
                     .writeStatus = 0x01,
                     .enableWriteStatus = 0x00,
                     .read = 0x03,
                     .fastRead = 0x0B,
                     .chipErase = 0xC7,
                     .sectorErase = 0x20,
                     .pageProgram = 0x02,
                     .autoIncrementProgram = 0x00};
    sets[kSetEwsrAai] = {.writeEnable = 0x06,
                         .writeDisable = 0x04,
                         .readStatus = 0x05,
                         .readStatus2 = 0x00,
                         .writeStatus = 0x01,
                         .enableWriteStatus = 0x50,
                         .read = 0x03,
                         .fastRead = 0x0B,
                         .chipErase = 0xC7,
                         .sectorErase = 0x20,
                         .pageProgram = 0x02,
                         .autoIncrementProgram = 0xAF};
    sets[kSetEwsrAaiErase60] = {.writeEnable = 0x06,
                                .writeDisable = 0x04,
                                .readStatus = 0x05,
                                .readStatus2 = 0x00,
                                .writeStatus = 0x01,
                                .enableWriteStatus = 0x50,
                                .read = 0x03,
                                .fastRead = 0x00,
                                .chipErase = 0x60,
                                .sectorErase = 0x20,
                                .pageProgram = 0x02,
                                .autoIncrementProgram = 0xAF};
    sets[kSetStatus2] = {.writeEnable = 0x06,
                         .writeDisable = 0x04,
                         .readStatus = 0x05,
                         .readStatus2 = 0x35,
                         .writeStatus = 0x01,
                         .enableWriteStatus = 0x00,
                         .read = 0x03,
                         .fastRead = 0x0B,
                         .chipErase = 0xC7,
                         .sectorErase = 0x20,
                         .pageProgram = 0x02,
                         .autoIncrementProgram = 0x00};
    sets[kSetStatus2EwsrAai] = {.writeEnable = 0x06,
                                .writeDisable = 0x04,
                                .readStatus = 0x05,
                                .readStatus2 = 0x35,
                                .writeStatus = 0x01,
                                .enableWriteStatus = 0x50,
                                .read = 0x03,
                                .fastRead = 0x0B,
                                .chipErase = 0xC7,
                                .sectorErase = 0x20,
                                .pageProgram = 0x02,
                                .autoIncrementProgram = 0xAF};
    sets[kSetNoSectorErase] = {.writeEnable = 0x06,
                               .writeDisable = 0x04,
                               .readStatus = 0x05,
                               .readStatus2 = 0x00,
                               .writeStatus = 0x01,
                               .enableWriteStatus = 0x00,
                               .read = 0x03,
                               .fastRead = 0x0B,
                               .chipErase = 0xC7,
                               .sectorErase = 0x00,
                               .pageProgram = 0x02,
                               .autoIncrementProgram = 0x00};
    return sets;
}

} // namespace

constexpr std::array<FlashCommandSet, kFlashCommandSetCount> kFlashCommandSets = CommandSets();

// clang-format off
constexpr std::array<FlashPart, kFlashPartCount> kFlashParts{{
    Row({.id = {0x37, 0x30, 0x10}, .name = "A25L512", .sizeKB = 64, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 0
    Row({.id = {0x37, 0x30, 0x11}, .name = "A25L010", .sizeKB = 128, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 1
    Row({.id = {0x37, 0x30, 0x12}, .name = "A25L020", .sizeKB = 256, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 2
    Row({.id = {0x37, 0x30, 0x13}, .name = "A25L040", .sizeKB = 512, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 3
    Row({.id = {0x1F, 0x65, 0x00}, .name = "AT25F512B", .sizeKB = 64, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 4
    Row({.id = {0x1C, 0x31, 0x10}, .name = "EN25F05", .sizeKB = 64, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 5
    Row({.id = {0x1C, 0x31, 0x11}, .name = "EN25F10", .sizeKB = 128, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 6
    Row({.id = {0x1C, 0x31, 0x12}, .name = "EN25F20", .sizeKB = 256, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 7
    Row({.id = {0x1C, 0x31, 0x13}, .name = "EN25F40", .sizeKB = 512, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 8
    Row({.id = {0xC2, 0x20, 0x10}, .name = "MX25L512E", .sizeKB = 64, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 9
    Row({.id = {0xC2, 0x20, 0x11}, .name = "MX25L1006E", .sizeKB = 128, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 10
    Row({.id = {0xC2, 0x20, 0x12}, .name = "MX25L2006E", .sizeKB = 256, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 11
    Row({.id = {0xC2, 0x20, 0x13}, .name = "MX25L4006E", .sizeKB = 512, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 12
    Row({.id = {0xBF, 0x48, 0xBF}, .name = "25VF512A", .sizeKB = 64, .commandSet = kSetEwsrAaiErase60, .statusWriteLength = 1, .needsEwsr = 1, .pageSize = 1}), // 13
    Row({.id = {0xBF, 0x49, 0xBF}, .name = "25VF010A", .sizeKB = 128, .commandSet = kSetEwsrAai, .statusWriteLength = 1, .needsEwsr = 1, .pageSize = 1}), // 14
    Row({.id = {0xBF, 0x25, 0x8C}, .name = "25VF020B", .sizeKB = 256, .commandSet = kSetStatus2EwsrAai, .statusWriteLength = 2, .needsEwsr = 1, .pageSize = 1}), // 15
    Row({.id = {0xBF, 0x25, 0x8D}, .name = "25VF040B", .sizeKB = 512, .commandSet = kSetEwsrAai, .statusWriteLength = 1, .needsEwsr = 1, .pageSize = 1}), // 16
    Row({.id = {0xBF, 0x43, 0xBF}, .name = "25VF020", .sizeKB = 256, .commandSet = kSetEwsrAaiErase60, .statusWriteLength = 1, .needsEwsr = 1, .pageSize = 1}), // 17
    Row({.id = {0x7F, 0x9D, 0x20}, .name = "Pm25LD512C", .sizeKB = 64, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 18
    Row({.id = {0x7F, 0x9D, 0x21}, .name = "Pm25LD010C", .sizeKB = 128, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 19
    Row({.id = {0x7F, 0x9D, 0x22}, .name = "Pm25LD020C", .sizeKB = 256, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 20
    Row({.id = {0x9D, 0x7B, 0x7F}, .name = "Pm25LV512A", .sizeKB = 64, .commandSet = kSetSectorEraseD7, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 21
    Row({.id = {0x7F, 0x9D, 0x7C}, .name = "Pm25LV010A", .sizeKB = 128, .commandSet = kSetSectorEraseD7, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 22
    Row({.id = {0x7F, 0x9D, 0x7D}, .name = "Pm25LV020A", .sizeKB = 256, .commandSet = kSetSectorEraseD7, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 23
    Row({.id = {0x7F, 0x9D, 0x7E}, .name = "Pm25LV040", .sizeKB = 512, .commandSet = kSetSectorEraseD7, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 24
    Row({.id = {0xEF, 0x30, 0x10}, .name = "W25X05CL", .sizeKB = 64, .commandSet = kSetW25, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 25
    Row({.id = {0xEF, 0x30, 0x11}, .name = "W25X10CL", .sizeKB = 128, .commandSet = kSetW25, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 26
    Row({.id = {0xEF, 0x30, 0x12}, .name = "W25X20CL", .sizeKB = 256, .commandSet = kSetW25, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 27
    Row({.id = {0xEF, 0x30, 0x13}, .name = "W25X40CL", .sizeKB = 512, .commandSet = kSetW25, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 28
    Row({.id = {0xC8, 0x40, 0x10}, .name = "GD25D05", .sizeKB = 64, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 29
    Row({.id = {0xC8, 0x40, 0x11}, .name = "GD25D10", .sizeKB = 128, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 30
    Row({.id = {0xC8, 0x40, 0x12}, .name = "GD25D20", .sizeKB = 256, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 31
    Row({.id = {0xC8, 0x40, 0x13}, .name = "GD25D40", .sizeKB = 512, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 32
    Row({.id = {0xC2, 0x22, 0x10}, .name = "MX25L5121E", .sizeKB = 64, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 32}), // 33
    Row({.id = {0xC2, 0x22, 0x11}, .name = "MX25L1021E", .sizeKB = 128, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 32}), // 34
    Row({.id = {0x8C, 0x30, 0x10}, .name = "F25L05PA", .sizeKB = 64, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 35
    Row({.id = {0x8C, 0x30, 0x11}, .name = "F25L01PA", .sizeKB = 128, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 36
    Row({.id = {0x8C, 0x30, 0x12}, .name = "F25L02PA", .sizeKB = 256, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 37
    Row({.id = {0x8C, 0x30, 0x13}, .name = "F25L04PA", .sizeKB = 512, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 38
    Row({.id = {0x20, 0x20, 0x10}, .name = "M25P05", .sizeKB = 64, .commandSet = kSetNoSectorErase, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 39
    Row({.id = {0x20, 0x20, 0x11}, .name = "M25P10", .sizeKB = 128, .commandSet = kSetNoSectorErase, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 40
    Row({.id = {0x20, 0x80, 0x11}, .name = "M25PE10", .sizeKB = 128, .commandSet = kSetNoSectorErase, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 41
    Row({.id = {0x20, 0x20, 0x12}, .name = "M25P20", .sizeKB = 256, .commandSet = kSetNoSectorErase, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 42
    Row({.id = {0x20, 0x80, 0x12}, .name = "M25PE20S", .sizeKB = 256, .commandSet = kSetNoSectorErase, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 43
    Row({.id = {0x20, 0x20, 0x13}, .name = "M25P40", .sizeKB = 512, .commandSet = kSetNoSectorErase, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 44
    Row({.id = {0x20, 0x80, 0x13}, .name = "M25PE40", .sizeKB = 512, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 45
    Row({.id = {0x1F, 0x43, 0x00}, .name = "AT25DF021", .sizeKB = 256, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 46
    Row({.id = {0x1F, 0x44, 0x01}, .name = "AT25DF021A", .sizeKB = 512, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 47
    Row({.id = {0xC8, 0x41, 0x12}, .name = "GD25Q21B", .sizeKB = 256, .commandSet = kSetStatus2, .statusWriteLength = 2, .needsEwsr = 0, .pageSize = 256}), // 48
    Row({.id = {0x1C, 0x20, 0x10}, .name = "EN25P05", .sizeKB = 512, .commandSet = kSetNoSectorErase, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 49
    Row({.id = {0x68, 0x40, 0x10}, .name = "BY25D05", .sizeKB = 64, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 50
    Row({.id = {0x68, 0x40, 0x11}, .name = "BY25D10", .sizeKB = 128, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 51
    Row({.id = {0x68, 0x40, 0x12}, .name = "BY25D20", .sizeKB = 256, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 52
    Row({.id = {0x68, 0x40, 0x13}, .name = "BY25D40", .sizeKB = 512, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 53
    Row({.id = {0xC8, 0x64, 0x10}, .name = "GD25WD05", .sizeKB = 64, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 54
    Row({.id = {0xC8, 0x64, 0x11}, .name = "GD25WD10", .sizeKB = 128, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 55
    Row({.id = {0xC8, 0x64, 0x12}, .name = "GD25WD20", .sizeKB = 256, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 56
    Row({.id = {0xC8, 0x64, 0x13}, .name = "GD25WD40", .sizeKB = 512, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 57
    Row({.id = {0x9D, 0x40, 0x10}, .name = "IS25LQ512", .sizeKB = 64, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 58
    Row({.id = {0x9D, 0x40, 0x11}, .name = "IS25LQ010", .sizeKB = 128, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 59
    Row({.id = {0x9D, 0x40, 0x12}, .name = "IS25LQ020", .sizeKB = 256, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 60
    Row({.id = {0x9D, 0x40, 0x13}, .name = "IS25LQ040", .sizeKB = 512, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 61
    Row({.id = {0xC2, 0x23, 0x10}, .name = "MX25L512F", .sizeKB = 64, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 62
    Row({.id = {0xC2, 0x23, 0x11}, .name = "MX25V1035F", .sizeKB = 128, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 63
    Row({.id = {0xC2, 0x23, 0x12}, .name = "MX25V2035F", .sizeKB = 256, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 64
    Row({.id = {0xC2, 0x23, 0x13}, .name = "MX25V4035F", .sizeKB = 512, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 65
    Row({.id = {0x85, 0x60, 0x10}, .name = "P25Q05H", .sizeKB = 64, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 66
    Row({.id = {0x85, 0x40, 0x10}, .name = "P25Q06H", .sizeKB = 64, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 67
    Row({.id = {0x85, 0x60, 0x11}, .name = "P25Q10H", .sizeKB = 128, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 68
    Row({.id = {0x85, 0x40, 0x11}, .name = "P25Q11H", .sizeKB = 128, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 69
    Row({.id = {0x85, 0x60, 0x12}, .name = "P25Q20H", .sizeKB = 256, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 70
    Row({.id = {0x85, 0x40, 0x12}, .name = "P25Q21H", .sizeKB = 256, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 71
    Row({.id = {0x85, 0x60, 0x13}, .name = "P25Q40H", .sizeKB = 512, .commandSet = kSetStandard, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 72
    Row({.id = {0xEF, 0x40, 0x12}, .name = "W25Q20CL", .sizeKB = 256, .commandSet = kSetW25, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 73
    Row({.id = {0xEF, 0x40, 0x13}, .name = "W25Q40CL", .sizeKB = 512, .commandSet = kSetW25, .statusWriteLength = 1, .needsEwsr = 0, .pageSize = 256}), // 74
}};
// clang-format on

FlashPart DefaultFlashPart(const std::array<std::uint8_t, 3>& jedecId) {
    return FlashPart{.jedecId = jedecId,
                     .commandSet = kSetStandard,
                     .sizeKB = 512,
                     .statusWriteLength = 1,
                     .needsEwsr = 0,
                     .pageSize = 256,
                     .name = PartName("Unknown"),
                     .busyTimeoutMs = 1000,
                     .chipEraseTimeoutMs = 20000};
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
