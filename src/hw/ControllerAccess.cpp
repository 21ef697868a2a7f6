#include "hw/ControllerAccess.h"

#include "hw/WindowRegisters.h"

#include <cstdint>
#include <optional>

namespace nimbrel {

namespace {

constexpr std::uint8_t kAbsentFunction = 0xFF;

// Brings a controller whose control/status byte read s (at offset pmcsr) to D0.
void WakeFromControlStatus(VeskIo& io, const ControllerRecord& c, std::uint8_t pmcsr,
                           std::uint8_t s) {
    if ((s & kPmcsrPowerStateMask) == 0) {
        return;
    }
    io.PCI_Write_Byte(c.bus, c.device, c.function, pmcsr,
                      static_cast<std::uint8_t>(s & ~kPmcsrPowerStateMask));
    io.PCI_Write_Byte(c.bus, c.device, c.function, kCfgCommand, kCommandMemoryAndMaster);
}

// The full check: walks the capability list. Returns the control/status offset when the walk
// reached the power-management capability.
std::optional<std::uint8_t> WalkToD0(VeskIo& io, const ControllerRecord& c) {
    auto rd = [&](std::uint8_t off) { return io.PCI_Read_BYTE(c.bus, c.device, c.function, off); };
    std::uint8_t p = rd(kCfgCapabilitiesPointer);
    for (int visit = 0; p != 0; ++visit) {
        if (visit == kMaxCapabilityVisits) {
            return std::nullopt;
        }
        const std::uint8_t id = rd(p);
        if (id == kCapabilityIdPowerManagement) {
            const auto pmcsr = static_cast<std::uint8_t>(p + kPmcsrOffset);
            WakeFromControlStatus(io, c, pmcsr, rd(pmcsr));
            return pmcsr;
        }
        if (id == 0) {
            return std::nullopt;
        }
        p = rd(static_cast<std::uint8_t>(p + 1));
    }
    return std::nullopt;
}

} // namespace

void EnsurePowerStateD0(VeskIo& io, const ControllerRecord& c) {
    PmCapabilityCache& cache = c.pmCache;
    if (cache.enabled && cache.found) {
        const std::uint8_t s = io.PCI_Read_BYTE(c.bus, c.device, c.function, cache.pmcsr);
        // All ones: the function may have gone away; only a full walk can tell.
        if (s != kAbsentFunction) {
            WakeFromControlStatus(io, c, cache.pmcsr, s);
            return;
        }
    }
    const std::optional<std::uint8_t> pmcsr = WalkToD0(io, c);
    if (cache.enabled) {
        cache.found = pmcsr.has_value();
        cache.pmcsr = pmcsr.value_or(0);
    }
}

bool OpenController(VeskIo& io, ControllerRecord& c, bool cachePmCapability) {
    c.window = 0;
    c.pmCache = {};
    c.pmCache.enabled = cachePmCapability;
    std::uint8_t header[kCfgHeaderLength];
    for (std::uint32_t off = 0; off < kCfgHeaderLength; ++off) {
        header[off] = io.PCI_Read_BYTE(c.bus, c.device, c.function, off);
    }
    auto le16 = [&](std::uint8_t off) {
        return static_cast<std::uint16_t>(header[off] | header[off + 1] << 8);
    };
    c.vendorId = le16(kCfgVendorId);
    c.deviceId = le16(kCfgDeviceId);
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
