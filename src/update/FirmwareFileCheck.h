#pragma once
// The firmware file check: loads the image and gives its outcome as a slot status and as the
// operator's text.

#include "image/FirmwareImage.h"
#include "update/StatusCode.h"

#include <functional>
#include <string>
#include <string_view>

namespace nimbrel {

// Receives the outcome text for the operator (OK box, information icon).
using FileCheckMessage = std::function<void(std::string_view text)>;

// Loads firmwarePath into image, checks its signature when trusted keys ask for one and, for
// an update, validates it. Returns FileCheckPass, FileMissing, FileOpenFail, FileMemoryFail or
// FileInvalid (also for a refused signature, whose reason is in image.signature). With
// showMessage set, message (if any) gets the outcome text.
StatusCode CheckFirmwareFile(std::string_view firmwarePath, const FileCheckOptions& options,
                             bool showMessage, const FileCheckMessage& message,
                             FirmwareImage& image);

// Operator texts of the file check (they differ from the slot texts of the codes).
std::string FileCheckText(StatusCode result, std::string_view path);

} // namespace nimbrel
