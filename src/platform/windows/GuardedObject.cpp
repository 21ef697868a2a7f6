#include "platform/windows/GuardedObject.h"

#include "platform/windows/WideText.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace nimbrel::windows_platform {
namespace {

constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                     FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
// What lets someone take an entry out of a folder, or the folder itself, or its guard away.
constexpr ACCESS_MASK kRemoveRights =
    FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;

struct LocalFreer {
    void operator()(void* memory) const { ::LocalFree(memory); }
};
using LocalMemory = std::unique_ptr<void, LocalFreer>;

std::string SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (sid == nullptr || !::IsValidSid(sid) || !::ConvertSidToStringSidW(sid, &text)) {
        return "an unreadable account";
    }
    const LocalMemory owned(text);
    return WideToUtf8(text);
}

bool Trusted(PSID sid, PSID runningUser) {
    if (sid == nullptr || !::IsValidSid(sid)) {
        return false;
    }
    return ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           ::IsWellKnownSid(sid, WinLocalSystemSid) ||
           (runningUser != nullptr && ::IsValidSid(runningUser) && ::EqualSid(sid, runningUser));
}

std::vector<std::uint8_t> RunningUserSid() {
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
        const auto* bytes = static_cast<const std::uint8_t*>(user->User.Sid);
        sid.assign(bytes, bytes + ::GetLengthSid(user->User.Sid));
    }
    ::CloseHandle(token);
    return sid;
}

std::string Judged(DWORD attributes, DWORD got, PSID owner, PACL dacl, PSECURITY_DESCRIPTOR sd,
                   bool runningUserTrusted, GuardRule rule) {
    const LocalMemory owned(sd);
    if (got != ERROR_SUCCESS) {
        return "has an owner or access list that cannot be read (error " + std::to_string(got) +
               ")";
    }
    std::vector<std::uint8_t> user =
        runningUserTrusted ? RunningUserSid() : std::vector<std::uint8_t>{};
    return GuardProblem(attributes, owner, dacl, user.empty() ? nullptr : PSID(user.data()), rule);
}

} // namespace

std::string GuardProblem(DWORD attributes, PSID owner, PACL dacl, PSID runningUser,
                         GuardRule rule) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return "is a link; links are never followed";
    }
    if (!Trusted(owner, runningUser)) {
        return "is owned by " + SidText(owner) +
               (runningUser != nullptr
                    ? ", not by the administrators, the system or the running user"
                    : ", not by the administrators or the system");
    }
    if (dacl == nullptr) {
        return "has no access list, so anyone may write it";
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) {
            return "has an access list that cannot be read";
        }
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Entries only passed on to what is made inside say nothing about this object.
        if (header->AceFlags & INHERIT_ONLY_ACE) {
            continue;
        }
        switch (header->AceType) {
        case ACCESS_DENIED_ACE_TYPE:
        case ACCESS_DENIED_OBJECT_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
            continue;
        case ACCESS_ALLOWED_ACE_TYPE:
            break;
        default:
            return "has an access entry of a kind this program does not judge (type " +
                   std::to_string(header->AceType) + ")";
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        const ACCESS_MASK forbidden = rule == GuardRule::EntriesStay ? kRemoveRights : kWriteRights;
        if ((allowed->Mask & forbidden) != 0 && !Trusted(sid, runningUser)) {
            return rule == GuardRule::EntriesStay
                       ? "lets " + SidText(sid) +
                             " delete or rename what is in it, so the trusted keys below it could "
                             "be moved away"
                       : "may be written by " + SidText(sid);
        }
    }
    return {};
}

std::string GuardProblemOf(const std::wstring& path, bool runningUserTrusted, GuardRule rule) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return "cannot be looked at (error " + std::to_string(::GetLastError()) + ")";
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return GuardProblem(attributes, nullptr, nullptr, nullptr);
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD got = ::GetNamedSecurityInfoW(
        path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &owner, nullptr, &dacl, nullptr, &sd);
    return Judged(attributes, got, owner, dacl, sd, runningUserTrusted, rule);
}

std::string GuardProblemOf(HANDLE handle, bool runningUserTrusted, GuardRule rule) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        return "cannot be looked at (error " + std::to_string(::GetLastError()) + ")";
    }
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD got = ::GetSecurityInfo(handle, SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &dacl, nullptr, &sd);
    return Judged(info.dwFileAttributes, got, owner, dacl, sd, runningUserTrusted, rule);
}

} // namespace nimbrel::windows_platform
