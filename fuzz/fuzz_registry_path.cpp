// Registry key paths and value names from anywhere must map to names strictly below the
// store's root: one plain directory name per component, never "." or "..", never a "/".
#include "platform/linux/RegistryPath.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

using namespace nimbrel::linux_platform;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Undoes the escaping; the mapping must be one to one so two names never share a file.
std::string Unescape(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '%') {
            Check(i + 2 < name.size());
            const int high = HexValue(name[i + 1]);
            const int low = HexValue(name[i + 2]);
            Check(high >= 0 && low >= 0);
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(name[i]);
        }
    }
    return out;
}

void CheckName(std::string_view name) {
    Check(!name.empty() && name.size() <= kMaxStoredNameLength);
    Check(name != "." && name != "..");
    Check(name.find('/') == std::string_view::npos);
    Check(name.find('\0') == std::string_view::npos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line is the key path, the rest the value name.
    const std::size_t cut = input.find('\n');
    const std::string_view keyPath = input.substr(0, cut);
    const std::string_view valueName =
        cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);

    const std::filesystem::path root = "/var/lib/nimbrelwin";
    if (const auto dirs = KeyPathToDirectories(keyPath)) {
        const auto parts = SplitKeyPath(keyPath);
        Check(dirs->size() == parts.size());
        std::filesystem::path path = root;
        for (std::size_t i = 0; i < dirs->size(); ++i) {
            CheckName((*dirs)[i]);
            Check((*dirs)[i].front() != '=');
            Check(Unescape((*dirs)[i]) == parts[i]);
            path /= (*dirs)[i];
        }
        const std::filesystem::path inside = path.lexically_normal().lexically_relative(root);
        Check(inside.empty() || inside == "." || *inside.begin() != "..");
        Check(std::distance(inside.begin(), inside.end()) ==
              static_cast<std::ptrdiff_t>(dirs->empty() ? 1 : dirs->size()));
    }
    if (const auto file = ValueFileName(valueName)) {
        CheckName(*file);
        Check(file->front() == '=');
        Check(Unescape(std::string_view(*file).substr(1)) == valueName);
    }
    return 0;
}
