#pragma once
// Lets everyone change a file or folder: as much of an access list as Wine keeps (as the mode).

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <filesystem>

namespace nimbrel::test {

inline bool LetEveryoneWrite(const std::filesystem::path& object) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;OICI;FA;;;WD)",
                                                                SDDL_REVISION_1, &sd, nullptr)) {
        return false;
    }
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
    const DWORD set =
        ::SetNamedSecurityInfoW(const_cast<wchar_t*>(object.c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
    ::LocalFree(sd);
    return set == ERROR_SUCCESS;
}

} // namespace nimbrel::test
