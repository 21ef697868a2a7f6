#include "hw/ControllerScan.h"

#include "hw/WindowRegisters.h"
#include "platform/SupportedControllers.h"

#include <cstdint>

namespace nimbrel {

namespace {

// At most 256 * 32 * 8 = 65536 functions are probed.
constexpr std::uint32_t kBuses = 256;
constexpr std::uint32_t kDevices = 32;
constexpr std::uint32_t kFunctions = 8;

} // namespace

void ScanControllers(VeskIo& io, ControllerTable& table) {
    // Results of an earlier scan, including open windows' addresses, are discarded.
    table = ControllerTable{};
    for (std::uint32_t bus = 0; bus < kBuses; ++bus) {
        for (std::uint32_t dev = 0; dev < kDevices; ++dev) {
            for (std::uint32_t fn = 0; fn < kFunctions; ++fn) {
                if (table.count == kMaxControllers) {
                    return; // a full table reads nothing more
                }
                auto rd = [&](std::uint32_t off) { return io.PCI_Read_BYTE(bus, dev, fn, off); };
                std::uint8_t id[4];
                for (std::uint32_t i = 0; i < 4; ++i) {
                    id[i] = rd(kCfgVendorId + i);
                }
                // Configuration space is little-endian: bytes 0x34, 0x12 give 0x1234.
                const auto vendorId = static_cast<std::uint16_t>(id[0] | id[1] << 8);
                const auto deviceId = static_cast<std::uint16_t>(id[2] | id[3] << 8);
                // PCI requires function 0, so its absence rules out the whole device. A gap at a
                // higher function only skips that one.
                if (fn == 0 && (vendorId == 0xFFFF || deviceId == 0xFFFF)) {
                    break;
                }
                if (IsSupportedController(vendorId, deviceId)) {
                    ControllerRecord& rec = table.slots[table.count];
                    rec.bus = static_cast<std::uint8_t>(bus);
                    rec.device = static_cast<std::uint8_t>(dev);
                    rec.function = static_cast<std::uint8_t>(fn);
                    rec.foundVendorId = vendorId;
                    rec.foundDeviceId = deviceId;
                    for (std::uint32_t i = 0; i < rec.configVersion.size(); ++i) {
                        rec.configVersion[i] = rd(kCfgVersion + i);
                    }
                    ++table.count;
                }
                // Single-function devices may answer at every function number, which would list
                // one controller several times.
                if (fn == 0 && (rd(kCfgHeaderType) & kHeaderMultiFunction) == 0) {
                    break;
                }
            }
        }
    }
}

} // namespace nimbrel
