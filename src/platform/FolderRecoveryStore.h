#pragma once
// A recovery store in one folder: the rules every backend keeps (record names checked, the
// folder checked before each use and made at the first write, records replaced, removed and
// renamed durably), above the file system calls of one operating system. Header-only: the
// durable-file calls it makes come from the backend that derives from it.

#include "platform/DurableFiles.h"
#include "platform/RecoveryStore.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

class FolderRecoveryStore : public RecoveryStore {
  public:
    RecoveryRead Read(std::string_view name, std::string& bytes, std::string& problem) final {
        bytes.clear();
        if (!IsRecoveryName(name)) {
            problem = "not a record name: " + std::string(name);
            return RecoveryRead::Untrusted;
        }
        switch (CheckFolder(problem)) {
        case Folder::Missing:
            return RecoveryRead::Missing;
        case Folder::Refused:
            return RecoveryRead::Untrusted;
        case Folder::Usable:
            break;
        }
        return ReadRecord(PathOf(name), bytes, problem);
    }

    bool Write(std::string_view name, std::string_view bytes, std::string& problem) final {
        if (!IsRecoveryName(name)) {
            problem = "not a record name: " + std::string(name);
            return false;
        }
        // Never replace a record with one that would not be read back.
        if (bytes.size() > kMaxRecordBytes) {
            problem = PathOf(name) + " would be too large for a record";
            return false;
        }
        Folder folder = CheckFolder(problem);
        if (folder == Folder::Missing) {
            if (!MakeFolder(problem)) {
                return false;
            }
            folder = CheckFolder(problem);
        }
        if (folder != Folder::Usable) {
            if (problem.empty()) {
                problem = "cannot make " + Where();
            }
            return false;
        }
        const std::string path = PathOf(name);
        if (!ReplacePrivateFileDurably(path, bytes)) {
            problem = WithSystemReason("cannot write " + path);
            return false;
        }
        return true;
    }

    bool Remove(std::string_view name, std::string& problem) final {
        if (!IsRecoveryName(name)) {
            problem = "not a record name: " + std::string(name);
            return false;
        }
        switch (CheckFolder(problem)) {
        case Folder::Missing:
            return true;
        case Folder::Refused:
            return false;
        case Folder::Usable:
            break;
        }
        const std::string path = PathOf(name);
        if (!RemoveFileDurably(path)) {
            problem = WithSystemReason("cannot remove " + path);
            return false;
        }
        return true;
    }

    bool Rename(std::string_view name, std::string_view newName, std::string& problem) final {
        if (!IsRecoveryName(name) || !IsRecoveryName(newName)) {
            problem = "not a record name: " + std::string(IsRecoveryName(name) ? newName : name);
            return false;
        }
        if (CheckFolder(problem) != Folder::Usable) {
            if (problem.empty()) {
                problem = Where() + " does not exist";
            }
            return false;
        }
        const std::string from = PathOf(name);
        const std::string to = PathOf(newName);
        if (!RenameFileDurably(from, to)) {
            problem = WithSystemReason("cannot rename " + from + " to " + to);
            return false;
        }
        return true;
    }

    std::vector<std::string> List() final {
        std::vector<std::string> names;
        std::string problem;
        if (CheckFolder(problem) != Folder::Usable) {
            return names;
        }
        for (std::string& name : FileNames()) {
            if (IsRecoveryName(name) && name.ends_with(kRecoveryRecordSuffix)) {
                names.push_back(std::move(name));
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    bool Usable(std::string& problem) final { return CheckFolder(problem) != Folder::Refused; }

  protected:
    enum class Folder { Missing, Usable, Refused };
    // A record is a few kilobytes; anything far larger is not one.
    static constexpr std::uint64_t kMaxRecordBytes = 1 << 20;

    // Whether the folder may be used: a link, something else than a folder or a folder that
    // others may write is refused, with problem set.
    virtual Folder CheckFolder(std::string& problem) const = 0;
    // Makes the missing folder, durably, with the rights the store needs.
    virtual bool MakeFolder(std::string& problem) const = 0;
    virtual std::string PathOf(std::string_view name) const = 0;
    // Reads the record at path in the usable folder: never through a link, and only a
    // regular file of the running user's that nobody else may write.
    virtual RecoveryRead ReadRecord(const std::string& path, std::string& bytes,
                                    std::string& problem) const = 0;
    // The names of what the folder holds, folders left out where the system says so cheaply.
    virtual std::vector<std::string> FileNames() const = 0;
    // what, with the system's reason for the call that just failed.
    virtual std::string WithSystemReason(const std::string& what) const = 0;
};

} // namespace nimbrel
