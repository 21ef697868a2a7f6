#pragma once
// Files that must survive a power cut and must never be written through a planted link. Paths
// are UTF-8; each backend implements these in its own file operations.

#include <memory>
#include <string>
#include <string_view>

namespace nimbrel {

// Replaces the file at path with exactly `bytes`: they go to a new temporary file beside it,
// created exclusively and never through a link, reach the disk, and only then take the old
// file's place. False leaves the old file as it was and no temporary file behind. Temporary
// files of the same name that an earlier, killed run left behind are removed on the way
// (ours only: regular files, not links, owned by this user, older than a minute).
bool ReplaceFileDurably(std::string_view path, std::string_view bytes);

// Whether ReplaceFileDurably could replace path now: a probe file is created beside it the
// same way and removed again. False, with the reason in problem, when it could not.
bool ProbeReplaceFileDurably(std::string_view path, std::string& problem);

// A file written piece by piece, each piece on disk before the next is written.
class DurableFile {
  public:
    virtual ~DurableFile() = default;
    // Appends bytes; true once all of them are on disk.
    virtual bool Append(std::string_view bytes) = 0;
};

// Replaces whatever file (or link) is at path with a new empty file created exclusively;
// nullptr when that cannot be done. A directory at path is left alone.
std::unique_ptr<DurableFile> CreateDurableFile(std::string_view path);

enum class NewFileResult {
    Created,   // the file holds exactly the bytes, and they and its name are on disk
    NameTaken, // something (a file, a directory, a link) already has the name; left alone
    Failed,    // problem says why; nothing is left at the name
};

// Creates a new file at path holding exactly `bytes`, never replacing or writing through
// anything that already has the name. A file that could not be written whole is removed again.
NewFileResult CreateNewFileDurably(std::string_view path, std::string_view bytes,
                                   std::string& problem);
// A new version of a file, written piece by piece beside it (each piece on disk before the
// next) and put in the old file's place only by Commit. Dropped without a successful Commit,
// it removes its temporary file and the old file stays as it was.
class DurableReplacement {
  public:
    virtual ~DurableReplacement() = default;
    virtual bool Append(std::string_view bytes) = 0;
    virtual bool Commit() = 0;
};

// nullptr when no temporary file can be made beside path, or path is a directory. Stale
// temporary files are removed as ReplaceFileDurably does.
std::unique_ptr<DurableReplacement> BeginDurableReplacement(std::string_view path);

} // namespace nimbrel

namespace nimbrel {

// As ReplaceFileDurably, for files only the running user may read and write (mode 0600 on
// POSIX; on Windows the folder's access list decides).
bool ReplacePrivateFileDurably(std::string_view path, std::string_view bytes);

// Removes the file (a link itself, never what it points to) and makes the removal survive a
// power cut. True also when nothing was there.
bool RemoveFileDurably(std::string_view path);

// Renames a file (a link itself) in the same folder durably; false when something already
// stands at the new name, which is never replaced.
bool RenameFileDurably(std::string_view from, std::string_view to);

} // namespace nimbrel
