/*
 * Turns registry key paths and value names into file names by splitting at backslashes and
 * percent-escaping what a file name cannot hold or the store reserves. Key components and value
 * names share one escaper, but only value files start with a bare "=", so a key and a value of the
 * same name do not collide in one directory.
 */
#include "platform/linux/RegistryPath.h"

#include <algorithm>

namespace nimbrel::linux_platform {
namespace {

// Escaping "%" too keeps names distinct: "a/b" becomes "a%2Fb", while a literal "a%2Fb" becomes
// "a%252Fb".
void AppendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : text) {
        if (c == '%' || c == '/' || c == '\0') {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        } else {
            out.push_back(c);
        }
    }
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

// The parts are views into keyPath and must not outlive its text. Leading, trailing and doubled
// backslashes vanish: "\A\\B\" gives A and B.
std::vector<std::string_view> SplitKeyPath(std::string_view keyPath) {
    std::vector<std::string_view> parts;
    while (!keyPath.empty()) {
        const std::size_t cut = keyPath.find('\\');
        if (const std::string_view part = keyPath.substr(0, cut); !part.empty()) {
            parts.push_back(part);
        }
        keyPath = cut == std::string_view::npos ? std::string_view{} : keyPath.substr(cut + 1);
    }
    return parts;
}

std::optional<std::string> EscapeKeyComponent(std::string_view component) {
    std::string name;
    if (component == ".") {
        name = "%2E";
    } else if (component == "..") {
        name = "%2E%2E";
    } else if (component.starts_with('=')) {
        name = "%3D";
        AppendEscaped(name, component.substr(1));
    } else {
        AppendEscaped(name, component);
    }
    // The limit applies after escaping: 100 slashes grow to 300 bytes and are refused. An empty
    // component is refused too.
    if (name.empty() || name.size() > kMaxStoredNameLength) {
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> ValueFileName(std::string_view valueName) {
    // An empty value name is valid and gives just "=".
    std::string name = "=";
    AppendEscaped(name, valueName);
    if (name.size() > kMaxStoredNameLength) {
        return std::nullopt;
    }
    return name;
}

// An empty path gives an empty list, the root itself.
std::optional<std::vector<std::string>> KeyPathToDirectories(std::string_view keyPath) {
    std::vector<std::string> dirs;
    for (const std::string_view part : SplitKeyPath(keyPath)) {
        auto name = EscapeKeyComponent(part);
        if (!name) {
            return std::nullopt;
        }
        dirs.push_back(std::move(*name));
    }
    return dirs;
}

bool SameStoredName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

} // namespace nimbrel::linux_platform
