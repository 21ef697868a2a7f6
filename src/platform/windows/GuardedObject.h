#pragma once
// Whether a file or folder whose contents must be trusted may be used, judged from its
// attributes and security descriptor: never a link, owned by the administrators or the system
// (or the running user, where the caller trusts it), and writable by nobody else.

#include <windows.h>

#include <string>

namespace nimbrel::windows_platform {

enum class GuardRule {
    // A file or folder whose contents are trusted: nobody else may change anything in it.
    NobodyElseWrites,
    // A folder above one: others may add entries (as users may in ProgramData), but may neither
    // delete nor rename them, nor take the folder's owner or access list.
    EntriesStay,
};

// Why the object must not be used ("is a link; ...", "is owned by S-1-5-32-545, not ...", "may
// be written by S-1-1-0"), ready to follow its path; empty when it may. runningUser, when not
// null, is trusted as owner and writer beside the administrators and the system.
std::string GuardProblem(DWORD attributes, PSID owner, PACL dacl, PSID runningUser,
                         GuardRule rule = GuardRule::NobodyElseWrites);

// The same for what the path names (the link itself, never its target) or an open handle;
// runningUserTrusted passes the process's own account as runningUser.
std::string GuardProblemOf(const std::wstring& path, bool runningUserTrusted,
                           GuardRule rule = GuardRule::NobodyElseWrites);
std::string GuardProblemOf(HANDLE handle, bool runningUserTrusted,
                           GuardRule rule = GuardRule::NobodyElseWrites);

} // namespace nimbrel::windows_platform
