#pragma once
// Who owns a file or folder and who may write it, for stores whose contents must be trusted.

#include <windows.h>

#include <string>

namespace nimbrel::windows_platform {

// True when the owner is the administrators or the system (or, with runningUserTrusted, the
// running user) and nobody else may write it; why says what is wrong otherwise. handle, when
// not null, names the object; path otherwise.
bool CheckGuarded(const std::wstring& path, HANDLE handle, bool runningUserTrusted,
                  std::string& why);

} // namespace nimbrel::windows_platform
