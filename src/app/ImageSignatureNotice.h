#pragma once
// Words for what the file check found of the image's signature.

#include "image/ImageSignature.h"

#include <string>

namespace nimbrel {

// The dry run's line: "Firmware signature: good (key ..., trusted comment: ...)" or
// "Firmware signature: refused: <why>"; empty when no signature was required.
std::string DryRunSignatureLine(const ImageSignature& signature);

} // namespace nimbrel
