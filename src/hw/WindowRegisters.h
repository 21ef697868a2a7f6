#pragma once
// Layout of a controller's register window and of the PCI configuration bytes used to reach it.

#include <cstdint>

namespace nimbrel {

// Configuration space.
inline constexpr std::uint8_t kCfgVendorId = 0x00;
inline constexpr std::uint8_t kCfgDeviceId = 0x02;
inline constexpr std::uint8_t kCfgCommand = 0x04;
inline constexpr std::uint8_t kCfgHeaderType = 0x0E;
inline constexpr std::uint8_t kCfgBar0 = 0x10;
inline constexpr std::uint8_t kCfgSubsystemVendorId = 0x2C;
inline constexpr std::uint8_t kCfgSubsystemId = 0x2E;
inline constexpr std::uint8_t kCfgCapabilitiesPointer = 0x34;
inline constexpr std::uint8_t kCfgVersion = 0xF0;
inline constexpr std::uint8_t kCfgHeaderLength = 0x40;
inline constexpr std::uint8_t kHeaderMultiFunction = 0x80;
inline constexpr std::uint8_t kCapabilityIdPowerManagement = 0x01;
inline constexpr std::uint8_t kPmcsrOffset = 4; // from the PM capability
inline constexpr std::uint8_t kPmcsrPowerStateMask = 0x03;
// Memory decoding and bus mastering on, everything else in the low byte off.
inline constexpr std::uint8_t kCommandMemoryAndMaster = 0x06;
inline constexpr std::uint32_t kBar0AddressMask = 0xFFFFFFF1;

// The window: physical base + 0x1000, 4096 bytes.
inline constexpr std::uint32_t kWindowOffsetFromBase = 0x1000;

// SPI engine registers inside the window.
inline constexpr std::uint32_t kSpiData = 0xB00;       // 4 bytes, byte k = k-th byte on the wire
inline constexpr std::uint32_t kSpiCtrl = 0xB04;       // 1 byte
inline constexpr std::uint32_t kSpiGrant = 0xB06;      // 1 byte
inline constexpr std::uint32_t kSpiCfg = 0xB11;        // 1 byte
inline constexpr std::uint8_t kSpiCfgSetupMask = 0xF1; // clears bits 1-3

// SPI_CTRL bits.
inline constexpr std::uint8_t kCtrlCountMask = 0x07;
inline constexpr std::uint8_t kCtrlWrite = 0x08;
inline constexpr std::uint8_t kCtrlCsHigh = 0x10;
inline constexpr std::uint8_t kCtrlGo = 0x20;

// SPI_GRANT bits.
inline constexpr std::uint8_t kGrantRequest = 0x01;
inline constexpr std::uint8_t kGrantGranted = 0x02;

} // namespace nimbrel
