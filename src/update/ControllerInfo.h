#pragma once
// What each controller's flash tells the operator: part, capacity and firmware version.

#include "flash/FlashBuffer.h"
#include "hw/ControllerTable.h"
#include "hw/FlashVersion.h"
#include "hw/HwAccess.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

// Flash contents are examined as this many bytes from address 0, zero beyond the part.
inline constexpr std::uint32_t kInfoWorkAreaSize = 0x80000;
inline constexpr std::string_view kNoneText = "None";

// The six version bytes found in flash contents (contents[0..size), zeros beyond up to the
// work area), or nullopt when the image regions give none.
std::optional<FlashVersionBytes> FindFlashVersion(const std::uint8_t* contents, std::uint32_t size);

// The version a loaded image carries, where a readout of a flash holding it finds it: its
// first size bytes (at most data's); none when nothing is loaded.
std::optional<FlashVersionBytes> ImageVersion(const std::vector<std::uint8_t>& data,
                                              std::size_t size);

// Reads the slot's flash and fills its spiNameText, capacityText and flashVersionText, and beside
// them detectedPart and flashVersion.
// The slot's bus, device and function must be set. Every access is finished on return.
// allocate supplies the read buffer (empty: the heap); without one the version is "None".
void ReadControllerInfo(HwAccess& hw, ControllerTable& table, std::size_t slot,
                        const FlashBufferAllocator& allocate = {});

} // namespace nimbrel
