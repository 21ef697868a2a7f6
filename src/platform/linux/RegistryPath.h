#pragma once
// How registry names become file names under the store's root. Every key component becomes
// exactly one directory name and every value name one file name: nothing can name "..", ".",
// or a path with a "/" in it, so no key path reaches outside the root.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::linux_platform {

// Longest file name the store creates.
inline constexpr std::size_t kMaxStoredNameLength = 255;

// The non-empty components of a backslash-separated key path, in order.
std::vector<std::string_view> SplitKeyPath(std::string_view keyPath);

// "%", "/" and NUL become %25, %2F, %00; "." and ".." become %2E and %2E%2E; a leading "="
// becomes %3D (that prefix marks value files). nullopt when the result would be too long.
std::optional<std::string> EscapeKeyComponent(std::string_view component);

// "=" followed by the escaped name; nullopt when too long.
std::optional<std::string> ValueFileName(std::string_view valueName);

// The directory names of a key path below the root; nullopt when a component is too long.
std::optional<std::vector<std::string>> KeyPathToDirectories(std::string_view keyPath);

// Compares stored names the way the registry compares names: ASCII letters ignore case.
bool SameStoredName(std::string_view a, std::string_view b);

} // namespace nimbrel::linux_platform
