#pragma once
// The folder of public keys that firmware images must be signed with. Only files named
// "*.pub" count as keys; the folder and each key must be guarded (owned by the system's
// administrators, writable by nobody else, no link), or they are set aside and said.

#include <cstddef>
#include <string>
#include <vector>

namespace nimbrel {

// A key file is two short lines; anything longer is set aside unread.
inline constexpr std::size_t kMaxTrustedKeyFileBytes = 4096;

// Whether a folder entry's name is one a key file has: "*.pub" of letters, digits, '.', '-'
// and '_', not hidden. Other entries are not keys and are left alone.
inline bool IsKeyFileName(const std::string& name) {
    if (name.size() <= 4 || name.front() == '.' || !name.ends_with(".pub")) {
        return false;
    }
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!plain) {
            return false;
        }
    }
    return true;
}

struct KeyFileText {
    std::string path;
    std::string text;
};

struct KeyFolderRead {
    bool present = false;                  // the folder exists, in whatever state
    std::string folderProblem = {};        // the folder breaks a rule: nothing in it is trusted
    std::vector<KeyFileText> files = {};   // key files that keep the rules, read whole
    std::vector<std::string> refused = {}; // key files set aside, each "<path>: <why>"
};

class TrustedKeyFolder {
  public:
    virtual ~TrustedKeyFolder() = default;
    virtual std::string Where() const = 0;
    // Reads the folder as it is now; never follows a link, never waits on a file.
    virtual KeyFolderRead ReadKeyFiles() const = 0;
};

} // namespace nimbrel
