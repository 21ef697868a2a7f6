#pragma once
// Where the running program's own file lies: the only place its helper tools and the access
// library are taken from.

#include <string>
#include <string_view>

namespace nimbrel::windows_platform {

// The running executable's full path; empty when the system cannot tell.
std::wstring ProgramFile();

// The folder of the running executable, without a trailing backslash; empty when unknown.
std::wstring ProgramFolder();

// folder + "\" + name.
std::wstring InFolder(const std::wstring& folder, std::wstring_view name);

} // namespace nimbrel::windows_platform
