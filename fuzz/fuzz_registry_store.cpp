// The registry store as found on disk, from arbitrary bytes: a device key with a stored power
// setting, its names and its value file made up by the fuzzer. Applying the stored settings
// and reading the value must judge every tree without fault: a value is read exactly when its
// file is well formed, and every stored setting is counted once, applied, not applied or
// unreadable. A write to the key reads back.
#include "platform/linux/LinuxMachineRegistry.h"
#include "platform/linux/RegistryPath.h"
#include "platform/linux/RegistryValueFile.h"
#include "platform/linux/StoredPowerSettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace {

using namespace nimbrel::linux_platform;
namespace fs = std::filesystem;

constexpr std::string_view kValueName = "DisableRuntimePowerManagement";

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

const fs::path& Scratch() {
    static const fs::path dir = [] {
        std::error_code ec;
        fs::path path =
            fs::temp_directory_path(ec) / ("nimbrel-fuzz-store-" + std::to_string(::getpid()));
        fs::create_directories(path / "sys", ec);
        return path;
    }();
    return dir;
}

// Any bytes as one directory name the file system takes.
std::string DirectoryName(std::string_view bytes) {
    std::string name(bytes.substr(0, 200));
    for (char& c : name) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    if (name.empty() || name == "." || name == "..") {
        name = "x" + name;
    }
    return name;
}

std::string_view NextLine(std::string_view& input) {
    const std::size_t end = input.find('\n');
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // Hardware folder name, instance folder name, then the value file's bytes.
    const std::string hardware = DirectoryName(NextLine(input));
    const std::string instance = DirectoryName(NextLine(input));
    const std::string_view content = input;

    std::error_code ec;
    const fs::path root = Scratch() / "store";
    fs::remove_all(root, ec);
    const fs::path storPort = root / "SYSTEM" / "CurrentControlSet" / "Enum" / "PCI" / hardware /
                              instance / "Device Parameters" / "StorPort";
    if (!fs::create_directories(storPort, ec) || ec) {
        return 0;
    }
    const auto fileName = ValueFileName(kValueName);
    Check(fileName.has_value());
    {
        std::ofstream out(storPort / *fileName, std::ios::binary);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }

    const LinuxRegistryOptions options{root, Scratch() / "sys"};
    const StoredPowerSettingsResult result = ApplyStoredPowerSettings(options);
    // Nothing is present in the empty sysfs: nothing can be applied.
    Check(result.applied == 0);
    Check(result.notApplied + result.unreadable.size() <= 1);
    const auto parsed = ParseDwordValueFile(content);
    if (result.notApplied == 1) {
        Check(parsed.has_value());
    }
    if (parsed) {
        Check(FormatDwordValueFile(*parsed).size() == content.size());
        Check(ParseDwordValueFile(FormatDwordValueFile(*parsed)) == parsed);
    }

    // Straight through the key, where the folder names are the escaped key components.
    const std::string key = "K\\" + hardware;
    if (const auto dirs = KeyPathToDirectories(key); dirs && dirs->size() == 2) {
        fs::create_directories(root / (*dirs)[0] / (*dirs)[1], ec);
        {
            std::ofstream out(root / (*dirs)[0] / (*dirs)[1] / *fileName, std::ios::binary);
            out.write(content.data(), static_cast<std::streamsize>(content.size()));
        }
        LinuxMachineRegistry registry(options);
        Check(registry.QueryDword(key, kValueName) == parsed);
        const std::uint32_t value = parsed ? ~*parsed : static_cast<std::uint32_t>(size);
        auto handle = registry.CreateKey(key);
        Check(handle != nullptr && handle->SetDword(kValueName, value));
        Check(registry.QueryDword(key, kValueName) == value);
    }
    return 0;
}
