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
