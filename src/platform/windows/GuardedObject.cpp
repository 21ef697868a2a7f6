#include "platform/windows/GuardedObject.h"

#include <aclapi.h>

#include <cstdint>
#include <vector>

namespace nimbrel::windows_platform {
namespace {

constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

std::vector<std::uint8_t> CurrentUserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    DWORD length = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &length);
    std::vector<std::uint8_t> buffer(length);
    std::vector<std::uint8_t> sid;
    if (length != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), length, &length)) {
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
        const DWORD sidLength = ::GetLengthSid(user->User.Sid);
        sid.assign(static_cast<const std::uint8_t*>(user->User.Sid),
                   static_cast<const std::uint8_t*>(user->User.Sid) + sidLength);
    }
    ::CloseHandle(token);
    return sid;
}

bool Trusted(PSID sid, const std::vector<std::uint8_t>& user) {
    if (sid == nullptr || !::IsValidSid(sid)) {
        return false;
    }
    return ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           ::IsWellKnownSid(sid, WinLocalSystemSid) ||
           (!user.empty() && ::EqualSid(sid, const_cast<std::uint8_t*>(user.data())));
}

bool Guarded(PSID owner, PACL dacl, bool runningUserTrusted, std::string& why) {
    const std::vector<std::uint8_t> user =
        runningUserTrusted ? CurrentUserSid() : std::vector<std::uint8_t>{};
    if (!Trusted(owner, user)) {
        why = runningUserTrusted
                  ? "is owned by someone other than the administrators, the system or the "
                    "running user"
                  : "is owned by someone other than the administrators or the system";
        return false;
    }
    if (dacl == nullptr) {
        why = "has no access list, so anyone may write it";
        return false;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) {
            why = "has an access list that cannot be read";
            return false;
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        if ((allowed->Mask & kWriteRights) != 0 && !Trusted(sid, user)) {
            why = "may be written by others";
            return false;
        }
    }
    return true;
}

} // namespace

bool CheckGuarded(const std::wstring& path, HANDLE handle, bool runningUserTrusted,
                  std::string& why) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    const DWORD got = handle != nullptr
                          ? ::GetSecurityInfo(handle, SE_FILE_OBJECT, wanted, &owner, nullptr,
                                              &dacl, nullptr, &sd)
                          : ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, wanted, &owner,
                                                    nullptr, &dacl, nullptr, &sd);
    if (got != ERROR_SUCCESS) {
        why = "has an owner or access list that cannot be read (error " + std::to_string(got) + ")";
        return false;
    }
    const bool ok = Guarded(owner, dacl, runningUserTrusted, why);
    ::LocalFree(sd);
    return ok;
}

} // namespace nimbrel::windows_platform
