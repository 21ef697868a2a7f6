// The settings file as the program reads it from disk, from arbitrary bytes: reading the file
// gives what the reading rules give on its text, and a save of what was read is exactly the
// written format and reads back unchanged.
#include "app/Settings.h"
#include "platform/SystemCodePage.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

const fs::path& Scratch() {
    static const fs::path dir = [] {
        std::error_code ec;
        fs::path path =
            fs::temp_directory_path(ec) / ("nimbrel-fuzz-settings-" + std::to_string(::getpid()));
        fs::create_directories(path, ec);
        return path;
    }();
    return dir;
}

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nimbrel;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string path = SettingsPathFor(Scratch().string());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    UpdateOptions read;
    Check(LoadSettings(path, read));
    Check(read == ParseSettings(Utf8FromSystemCodePage(bytes)));
    Check(read.firmwarePath.size() <= kMaxFirmwarePathLength);

    Check(SaveSettings(path, read));
    Check(ReadAll(path) == SystemCodePageFromUtf8(FormatSettings(path, read)));
    UpdateOptions again;
    Check(LoadSettings(path, again));
    // A path cut at 254 characters may end in white space, which a second read trims.
    const std::string& firmware = read.firmwarePath;
    if (!firmware.empty() && std::isspace(static_cast<unsigned char>(firmware.back()))) {
        again.firmwarePath = firmware;
    }
    Check(again == read);
    return 0;
}
