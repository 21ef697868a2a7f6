#pragma once
// The version a controller reports at power-up when its bench says "fromFlash": the six bytes
// the host's device readout would find in the flash image, found the same way.

#include <array>
#include <cstdint>
#include <vector>

namespace nimbrel::sim {

// flash: the real contents; readLength: how many bytes the readout reads from address 0
// (the detected part's size; reads wrap modulo the real size). Zeros where none is found.
std::array<std::uint8_t, 6> FindFlashVersion(const std::vector<std::uint8_t>& flash,
                                             std::uint32_t readLength);

} // namespace nimbrel::sim
