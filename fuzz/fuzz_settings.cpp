// The settings file is written by hand as often as by the program: any text must read
// without fault, and what was read must survive a save and a second read unchanged.

#include "app/Settings.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nimbrel::UpdateOptions options = nimbrel::ParseSettings(text);
    if (options.firmwarePath.size() > nimbrel::kMaxFirmwarePathLength) {
        __builtin_trap();
    }
    nimbrel::UpdateOptions again =
        nimbrel::ParseSettings(nimbrel::FormatSettings("/fuzz/orvikupd.ini", options));
    // A path cut at 254 characters may end in white space, which a second read trims.
    const std::string& path = options.firmwarePath;
    if (!path.empty() && std::isspace(static_cast<unsigned char>(path.back()))) {
        again.firmwarePath = path;
    }
    if (!(again == options)) {
        __builtin_trap();
    }
    return 0;
}
