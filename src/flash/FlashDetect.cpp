/*
 * Identifies the flash by its JEDEC ID, or by its electronic signature when that gives no answer,
 * and fills in the part from a table row or a default.
 */
#include "flash/FlashDetect.h"

#include "flash/SpiEngine.h"
#include "hw/ControllerTable.h"

namespace nimbrel {

namespace {

// A data line that no chip drives tends to read as one constant level, so all ones or all zeros
// counts as silence.
bool NoAnswer(const std::array<std::uint8_t, 3>& id) {
    constexpr std::array<std::uint8_t, 3> ones{0xFF, 0xFF, 0xFF};
    constexpr std::array<std::uint8_t, 3> zeros{0x00, 0x00, 0x00};
    return id == ones || id == zeros;
}

} // namespace

bool DetectFlashPart(HwAccess& hw, FlashDevice& device) {
    if (device.controller == nullptr) {
        return false;
    }
    ControllerRecord& c = *device.controller;
    device.part.jedecId = ReadJedecId(hw, c);
    if (NoAnswer(device.part.jedecId)) {
        // Older parts answer only the signature read.
        device.part.jedecId = ReadElectronicSignature(hw, c);
        if (NoAnswer(device.part.jedecId)) {
            return false;
        }
    }
    if (const FlashPart* row = FindFlashPartById(device.part.jedecId)) {
        device.part = *row;
        device.known = true;
    } else {
        device.part = DefaultFlashPart(device.part.jedecId);
        device.known = false;
    }
    return true;
}

} // namespace nimbrel
