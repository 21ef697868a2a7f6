#pragma once
// The recovery store: small files that keep what an update must not lose (a slot's kept tables)
// on disk from before its first erase until its verify passed. The store knows names and bytes
// only; what a record holds is the flash procedures' business. Every backend keeps the same
// rules: no link is ever followed, the folder and its records belong to the running user and
// nobody else may write them, and a record that breaks a rule is never handed out.

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// Records end in this; List() names only such files (never the temporary files of a write).
inline constexpr std::string_view kRecoveryRecordSuffix = ".json";

enum class RecoveryRead {
    Missing,  // no record of that name
    Read,     // bytes hold the record
    Untrusted // something is there but breaks a rule or cannot be read; problem says why
};

class RecoveryStore {
  public:
    virtual ~RecoveryStore() = default;

    // The folder, for messages.
    virtual std::string Where() const = 0;
    virtual RecoveryRead Read(std::string_view name, std::string& bytes, std::string& problem) = 0;
    // Replaces the record durably (on disk, renamed into place, folder synced), readable and
    // writable by the running user only. False, with problem set, leaves the old one as it was;
    // so does a record larger than the store would read back (1 MiB).
    virtual bool Write(std::string_view name, std::string_view bytes, std::string& problem) = 0;
    // Removes the record durably; true also when there was none.
    virtual bool Remove(std::string_view name, std::string& problem) = 0;
    // Renames the record (whatever stands at the name) to newName durably, never replacing a
    // record already there.
    virtual bool Rename(std::string_view name, std::string_view newName, std::string& problem) = 0;
    // Names ending in kRecoveryRecordSuffix, in name order; empty when none or no usable folder.
    virtual std::vector<std::string> List() = 0;
    // Whether records could be kept here now (a missing folder is made at the first write);
    // false, with problem set, when the folder breaks a rule. Reads only.
    virtual bool Usable(std::string& problem) {
        problem.clear();
        return true;
    }
};

// Record names are plain file names: letters, digits, '-', '_' and '.', not starting with '.'.
inline bool IsRecoveryName(std::string_view name) {
    if (name.empty() || name.size() > 128 || name.front() == '.') {
        return false;
    }
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!plain) {
            return false;
        }
    }
    return true;
}

} // namespace nimbrel
