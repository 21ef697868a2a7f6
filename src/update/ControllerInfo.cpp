#include "update/ControllerInfo.h"

#include "flash/FlashOps.h"
#include "flash/OpenedFlash.h"
#include "image/ImageLayout.h"
#include "image/ValidateImage.h"

#include <algorithm>
#include <cstdio>

namespace nimbrel {
namespace {

// Byte of the work area: the flash contents, then zeros up to the work area's end.
std::uint8_t WorkAreaByte(const std::uint8_t* contents, std::uint32_t size, std::uint64_t at) {
    return at < size && at < kInfoWorkAreaSize ? contents[at] : 0;
}

std::uint32_t WorkAreaLe32(const std::uint8_t* contents, std::uint32_t size, std::uint32_t at) {
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(WorkAreaByte(contents, size, at + i)) << (8 * i);
    }
    return value;
}

void SetAllNone(ControllerRecord& c) {
    c.spiNameText = kNoneText;
    c.capacityText = kNoneText;
    c.flashVersionText = kNoneText;
    c.flashImageValid = false;
    c.detectedPart.reset();
    c.flashVersion.reset();
}

void SetPartTexts(ControllerRecord& c) {
    const std::string name(c.flash.part.Name());
    c.detectedPart = c.flash.part;
    if (c.flash.known) {
        c.spiNameText = name;
        char capacity[32];
        std::snprintf(capacity, sizeof capacity, "%4d kb", static_cast<int>(c.flash.part.sizeKB));
        c.capacityText = capacity;
    } else {
        // The capacity text stays as the scan left it.
        c.spiNameText = name + " not supported";
    }
}

void ReadVersion(HwAccess& hw, const FlashDevice& device, ControllerRecord& c,
                 const FlashBufferAllocator& allocate) {
    c.flashImageValid = false;
    c.flashVersion.reset();
    c.flashVersionText = kNoneText;
    const std::uint32_t size = c.flash.part.Bytes();
    const auto buffer = AllocateWith(allocate, size);
    if (!buffer) {
        return;
    }
    if (!ReadFlash(hw, device, 0, buffer.get(), size)) {
        // The buffer holds only part of the contents; whatever it shows is no version.
        return;
    }
    // The same read tells whether the flash is whole: a version alone may be a cut update's.
    c.flashImageValid = FlashHoldsValidImage(buffer.get(), size);
    c.flashVersion = FindFlashVersion(buffer.get(), size);
    c.flashVersionText = FlashVersionText(c.flashVersion);
}

} // namespace

std::optional<FlashVersionBytes> FindFlashVersion(const std::uint8_t* contents,
                                                  std::uint32_t size) {
    if (contents == nullptr) {
        size = 0;
    }
    const std::uint32_t a = WorkAreaLe32(contents, size, layout::kDirImageRegionA);
    if (a == 0 || a == 0xFFFFFFFF) {
        return std::nullopt;
    }
    const std::uint32_t b = WorkAreaLe32(contents, size, layout::kDirImageRegionB);
    const std::uint64_t first =
        static_cast<std::uint64_t>(std::max(a, b)) + layout::kVersionInRegion;
    if (!RangeInside(first, layout::kVersionLength, kInfoWorkAreaSize)) {
        return std::nullopt;
    }
    FlashVersionBytes version{};
    for (std::uint32_t i = 0; i < version.size(); ++i) {
        version[i] = WorkAreaByte(contents, size, first + i);
    }
    return version;
}

std::optional<FlashVersionBytes> ImageVersion(const std::vector<std::uint8_t>& data,
                                              std::size_t size) {
    if (data.empty()) {
        return std::nullopt;
    }
    return FindFlashVersion(data.data(),
                            static_cast<std::uint32_t>(std::min<std::size_t>(data.size(), size)));
}

void ReadControllerInfo(HwAccess& hw, ControllerTable& table, std::size_t slot,
                        const FlashBufferAllocator& allocate) {
    if (slot >= table.slots.size()) {
        return;
    }
    ControllerRecord& c = table.slots[slot];
    const OpenedFlash opened(hw, c);
    if (!opened.Ready()) {
        SetAllNone(c);
        return;
    }
    SetPartTexts(c);
    ReadVersion(hw, opened.Device(), c, allocate);
}

} // namespace nimbrel
