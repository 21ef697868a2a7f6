#include "platform/windows/LongPath.h"
#include "platform/windows/WideText.h"

#include <vector>

namespace nimbrel::windows_platform {
namespace {

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

std::vector<std::wstring_view> Components(std::wstring_view rest) {
    std::vector<std::wstring_view> parts;
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && !IsSeparator(rest[end])) {
            ++end;
        }
        parts.push_back(rest.substr(0, end));
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
    }
    return parts;
}

// Appends the components after a root that ".." never climbs above.
std::wstring Joined(std::wstring root, std::wstring_view rest) {
    std::vector<std::wstring_view> kept;
    for (const std::wstring_view part : Components(rest)) {
        if (part.empty() || part == L".") {
            continue;
        }
        if (part == L"..") {
            if (!kept.empty()) {
                kept.pop_back();
            }
            continue;
        }
        kept.push_back(part);
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i != 0) {
            root += L'\\';
        }
        root.append(kept[i]);
    }
    return root;
}

} // namespace

std::wstring LongPathForm(std::wstring_view path) {
    if (path.size() < kLongPathFrom) {
        return std::wstring(path);
    }
    if (path.size() >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
        (path[2] == L'?' || path[2] == L'.') && IsSeparator(path[3])) {
        return std::wstring(path);
    }
    if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) {
        std::wstring root = L"\\\\?\\";
        root += path[0];
        root += L":\\";
        return Joined(std::move(root), path.substr(3));
    }
    if (path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2])) {
        // Server and share stay as they are; what follows them is normalised.
        const std::vector<std::wstring_view> parts = Components(path.substr(2));
        if (parts.size() < 2 || parts[0].empty() || parts[1].empty()) {
            return std::wstring(path);
        }
        std::wstring root = L"\\\\?\\UNC\\";
        root.append(parts[0]).append(L"\\").append(parts[1]).append(L"\\");
        const std::size_t restAt = 2 + parts[0].size() + 1 + parts[1].size();
        return Joined(std::move(root),
                      restAt < path.size() ? path.substr(restAt + 1) : std::wstring_view{});
    }
    return std::wstring(path);
}

std::wstring FileApiPath(std::string_view utf8) {
    return LongPathForm(Utf8ToWide(utf8));
}

} // namespace nimbrel::windows_platform
