/*
 * Builds the configuration space of a PCI function from its bench settings and applies later byte
 * writes to it. BuildPciFunction fills the fixed header fields, then BuildCapabilities lays out
 * the linked capability list and sets pmOffset when there is a power-management entry.
 * WriteConfigByte and PciFunction::Decoding both rely on pmOffset to find the power state, so it
 * must match the list that was built.
 */
#include "sim/PciFunction.h"

namespace nimbrel::sim {

namespace {

constexpr std::uint8_t kPmAt = 0x40;
constexpr std::uint8_t kMsiAt = 0x50;
constexpr std::uint8_t kExpressAt = 0x70;

// Little-endian, as configuration space requires: 0x1234 at 0x02 stores 0x34 there and 0x12 at
// 0x03.
void Put16(PciFunction& f, std::uint8_t at, std::uint16_t v) {
    f.config[at] = static_cast<std::uint8_t>(v);
    f.config[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void PutCapability(PciFunction& f, std::uint8_t at, std::uint8_t id, std::uint8_t next) {
    f.config[at] = id;
    f.config[at + 1] = next;
}

// Each entry starts with its ID (1 power management, 5 MSI, 0x10 PCI Express) and the offset of
// the next, 0 ending the list. The offsets stay the same and the links alone change: Second runs
// 0x50, 0x40, 0x70.
void BuildCapabilities(PciFunction& f, const DeviceSpec& spec) {
    std::uint8_t first = 0;
    switch (spec.pmCapability) {
    case PmCapability::First:
        first = kPmAt;
        PutCapability(f, kPmAt, 0x01, kMsiAt);
        PutCapability(f, kMsiAt, 0x05, kExpressAt);
        PutCapability(f, kExpressAt, 0x10, 0);
        break;
    case PmCapability::Second:
        first = kMsiAt;
        PutCapability(f, kMsiAt, 0x05, kPmAt);
        PutCapability(f, kPmAt, 0x01, kExpressAt);
        PutCapability(f, kExpressAt, 0x10, 0);
        break;
    case PmCapability::None:
        first = kMsiAt;
        PutCapability(f, kMsiAt, 0x05, kExpressAt);
        PutCapability(f, kExpressAt, 0x10, 0);
        break;
    case PmCapability::Loop:
        // The last entry points back to the first, so a walk of this list doesn't end by itself.
        first = kMsiAt;
        PutCapability(f, kMsiAt, 0x05, kExpressAt);
        PutCapability(f, kExpressAt, 0x10, kMsiAt);
        break;
    case PmCapability::NoList:
        break;
    }
    f.config[0x34] = first;
    if (first != 0) {
        f.config[0x06] |= 0x10;           // status: capability list present
        Put16(f, kMsiAt + 2, 0x0080);     // MSI, 64-bit
        Put16(f, kExpressAt + 2, 0x0002); // PCI Express, endpoint
    }
    if (spec.pmCapability == PmCapability::First || spec.pmCapability == PmCapability::Second) {
        f.pmOffset = kPmAt;
        Put16(f, kPmAt + 2, 0x0603); // version 3, D1 and D2 supported
        // The low two bits are the power state and replace those in pmcsr: 0x12 with state 3 gives
        // 0x13.
        f.config[kPmAt + 4] =
            static_cast<std::uint8_t>((spec.pmcsr & 0xFC) | (spec.powerState & 3));
    }
}

} // namespace

PciFunction BuildPciFunction(const DeviceSpec& spec) {
    PciFunction f;
    Put16(f, 0x00, spec.vendorId);
    Put16(f, 0x02, spec.deviceId);
    f.config[0x04] = spec.command;
    f.config[0x08] = spec.revision;
    if (IsOrvikController(spec.vendorId, spec.deviceId)) {
        f.config[0x09] = 0x01; // AHCI
        f.config[0x0A] = 0x06; // SATA
        f.config[0x0B] = 0x01; // mass storage
    }
    f.config[0x0E] = spec.multiFunction ? 0x80 : 0x00;
    const std::uint32_t bar = spec.bar0.value_or(0);
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: 0xF7D00000 is stored as 00 00 D0 F7. Without a bar0 the address is 0.
        f.config[0x10 + i] = static_cast<std::uint8_t>(bar >> (8 * i));
    }
    Put16(f, 0x2C, spec.subsystemVendorId);
    Put16(f, 0x2E, spec.subsystemId);
    f.config[0x3D] = 0x01; // INTA
    BuildCapabilities(f, spec);
    for (int i = 0; i < 8; ++i) {
        f.config[0xF0 + i] = spec.configVersion[i];
    }
    return f;
}

void WriteConfigByte(PciFunction& function, std::uint8_t offset, std::uint8_t value) {
    switch (offset) {
    case 0x04: // command, low byte
    case 0x0C: // cache line size
    case 0x3C: // interrupt line
        function.config[offset] = value;
        return;
    default:
        break;
    }
    if (function.pmOffset != 0 && offset == function.pmOffset + 4) {
        auto& pmcsr = function.config[offset];
        // Writing 0xFF over 0x10 gives 0x13. A state other than 0 makes Decoding() false until 0
        // is written back.
        pmcsr = static_cast<std::uint8_t>((pmcsr & 0xFC) | (value & 0x03));
    }
}

} // namespace nimbrel::sim
