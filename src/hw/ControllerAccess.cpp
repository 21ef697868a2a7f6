#include "hw/ControllerAccess.h"

#include "hw/WindowRegisters.h"

#include <cstdint>

namespace nimbrel {

void EnsurePowerStateD0(VeskIo& io, const ControllerRecord& c) {
    auto rd = [&](std::uint8_t off) { return io.PCI_Read_BYTE(c.bus, c.device, c.function, off); };
    std::uint8_t p = rd(kCfgCapabilitiesPointer);
    for (int visit = 0; p != 0; ++visit) {
        if (visit == kMaxCapabilityVisits) {
            return;
        }
        const std::uint8_t id = rd(p);
        if (id == kCapabilityIdPowerManagement) {
            const auto pmcsr = static_cast<std::uint8_t>(p + kPmcsrOffset);
            const std::uint8_t s = rd(pmcsr);
            if ((s & kPmcsrPowerStateMask) == 0) {
                return;
            }
            io.PCI_Write_Byte(c.bus, c.device, c.function, pmcsr,
                              static_cast<std::uint8_t>(s & ~kPmcsrPowerStateMask));
            io.PCI_Write_Byte(c.bus, c.device, c.function, kCfgCommand, kCommandMemoryAndMaster);
            return;
        }
        if (id == 0) {
            return;
        }
        p = rd(static_cast<std::uint8_t>(p + 1));
    }
}

bool OpenController(VeskIo& io, ControllerRecord& c) {
    c.window = 0;
    std::uint8_t header[kCfgHeaderLength];
    for (std::uint32_t off = 0; off < kCfgHeaderLength; ++off) {
        header[off] = io.PCI_Read_BYTE(c.bus, c.device, c.function, off);
    }
    auto le16 = [&](std::uint8_t off) {
        return static_cast<std::uint16_t>(header[off] | header[off + 1] << 8);
    };
    c.vendorId = le16(kCfgVendorId);
    c.deviceId = le16(kCfgDeviceId);
    c.subsystemVendorId = le16(kCfgSubsystemVendorId);
    c.subsystemId = le16(kCfgSubsystemId);
    // Another function in the slot since the scan (hot-plug): its registers are not ours.
    if (c.vendorId != c.foundVendorId || c.deviceId != c.foundDeviceId) {
        return false;
    }
    const std::uint32_t bar0 = static_cast<std::uint32_t>(le16(kCfgBar0)) |
                               static_cast<std::uint32_t>(le16(kCfgBar0 + 2)) << 16;
    c.registerBase = bar0 & kBar0AddressMask;
    if (c.registerBase == 0) {
        return false;
    }
    // A window that would run past 4 GB cannot be a real BAR.
    if (c.registerBase > UINT32_MAX - kWindowOffsetFromBase - (kWindowLength - 1)) {
        return false;
    }
    const MappedAddress window =
        io.MapVeskIO(c.registerBase + kWindowOffsetFromBase, kWindowLength);
    if (window == 0) {
        return false;
    }
    c.window = window;
    const std::uint8_t cfg = ReadRegister8(io, c, kSpiCfg);
    WriteRegister8(io, c, kSpiCfg, static_cast<std::uint8_t>(cfg & kSpiCfgSetupMask));
    return true;
}

} // namespace nimbrel
