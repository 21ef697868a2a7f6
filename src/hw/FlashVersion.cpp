#include "hw/FlashVersion.h"

#include <cstdio>

namespace nimbrel {

std::string FormatFlashVersion(const FlashVersionBytes& v) {
    char text[32];
    std::snprintf(text, sizeof text, "%02X%02X%02X_%02X_%02X_%02X", v[0], v[1], v[2], v[3], v[4],
                  v[5]);
    return text;
}

std::string FlashVersionText(const std::optional<FlashVersionBytes>& version) {
    return version ? FormatFlashVersion(*version) : std::string("None");
}

} // namespace nimbrel
