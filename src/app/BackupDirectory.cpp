#include "app/BackupDirectory.h"

#include "app/UtcTime.h"

#include "app/BackupFile.h"
#include "hw/FlashVersion.h"
#include "image/Checksums.h"
#include "platform/DurableFiles.h"
#include "platform/PathSeparator.h"
#include "platform/Utf8Path.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

namespace nimbrel {

namespace {

// Names tried for one backup before giving up: the stamp alone, then "-1" to "-99".
constexpr int kNameAttempts = 100;

// The buffer suits the two formats used here: the longer result, "2026-01-31T23:59:59Z", takes 20
// characters and the ending null.
std::string Format(const std::tm& utc, const char* format) {
    char text[32];
    std::strftime(text, sizeof text, format, &utc);
    return text;
}

std::string Join(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (!EndsWithPathSeparator(path)) {
        path += kPathSeparator;
    }
    return path.append(name);
}

} // namespace

BackupDirectory::BackupDirectory(std::string directory, std::function<std::time_t()> now)
    : directory_(std::move(directory)), now_(std::move(now)) {
    // Keep calls now_ without testing it, and calling an empty std::function would throw, so a
    // default is put in here.
    if (!now_) {
        now_ = [] {
            return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        };
    }
}

bool BackupDirectory::Check(std::string_view directory, std::string& problem) {
    const std::string shown(directory);
    std::error_code ec;
    // With ec passed in, a failed lookup counts as "not a folder" instead of throwing.
    if (directory.empty() || !std::filesystem::is_directory(PathFromUtf8(directory), ec)) {
        problem = "the backup folder " + shown + " does not exist or is not a folder";
        return false;
    }
    // The random suffix keeps two programs checking the same folder apart; a name that is taken
    // all the same costs one of the eight tries.
    std::random_device entropy;
    for (int attempt = 0; attempt < 8; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, ".nimbrelwin-write-check-%08x",
                      static_cast<unsigned>(entropy()));
        const std::string probe = Join(shown, name);
        std::string why;
        switch (CreateNewFileDurably(probe, {}, why)) {
        case NewFileResult::Created:
            // The file's creation has already answered the question, so an error in removing it
            // goes into ec and does not change the result.
            std::filesystem::remove(PathFromUtf8(probe), ec);
            return true;
        case NewFileResult::NameTaken:
            continue;
        case NewFileResult::Failed:
            problem = "the backup folder " + shown + " is not writable: " + why;
            return false;
        }
    }
    problem = "the backup folder " + shown + " is not writable: no free name for a file";
    return false;
}

void BackupDirectory::BeginRun(const CutShortFlashes& cutShort) {
    outcomes_.fill(SlotBackupOutcome{});
    cutShort_ = cutShort;
}

// A failed Keep or a ReadFailed leaves kept false, so the slot stays wanted. A slot beyond the
// table is not wanted.
bool BackupDirectory::Wanted(std::size_t slot) const {
    return slot < outcomes_.size() && !outcomes_[slot].kept;
}

void BackupDirectory::ReadFailed(std::size_t slot, const ControllerRecord&,
                                 std::string_view reason) {
    if (slot < outcomes_.size()) {
        outcomes_[slot].problem = reason;
    }
}

bool BackupDirectory::Keep(std::size_t slot, const ControllerRecord& c,
                           std::span<const std::uint8_t> contents) {
    if (slot >= outcomes_.size()) {
        return false;
    }
    SlotBackupOutcome& outcome = outcomes_[slot];
    const std::tm utc = UtcTime(now_());
    BackupSidecar about;
    about.location = LocationOf(c);
    about.identity = IdentityOf(c);
    about.identity.flashSize = static_cast<std::uint32_t>(contents.size());
    about.crc32 = Crc32(contents.data(), contents.size());
    about.flashPart = std::string(c.flash.part.Name());
    about.version = FlashVersionText(c.flashVersion);
    about.time = Format(utc, "%Y-%m-%dT%H:%M:%SZ");
    about.incomplete = !cutShort_[slot].empty();
    about.incompleteReason = cutShort_[slot];
    const std::string sidecarText = SidecarJson(about);
    const std::string_view bytes(reinterpret_cast<const char*>(contents.data()), contents.size());

    char stem[48];
    std::snprintf(stem, sizeof stem, "%02X-%02X-%X-%s", c.bus, c.device, c.function,
                  Format(utc, "%Y%m%dT%H%M%S").c_str());
    for (int n = 0; n < kNameAttempts; ++n) {
        std::string name = stem;
        if (n > 0) {
            // Appended piece by piece: GCC's -O3 misreads a literal + temporary string here.
            name += '-';
            name += std::to_string(n);
        }
        const std::string file = Join(directory_, name + ".bin");
        const std::string sidecar = Join(directory_, name + ".json");
        std::error_code ec;
        // A sidecar left from elsewhere would describe other bytes: take another name.
        // (A name that is not there reads as not_found, with ec set as well.)
        const std::filesystem::file_status there =
            std::filesystem::symlink_status(PathFromUtf8(sidecar), ec);
        if (there.type() != std::filesystem::file_type::not_found) {
            if (ec) {
                outcome.problem = "cannot look at " + sidecar + ": " + ec.message();
                return false;
            }
            continue;
        }
        std::string problem;
        const NewFileResult data = CreateNewFileDurably(file, bytes, problem);
        if (data == NewFileResult::NameTaken) {
            continue;
        }
        if (data == NewFileResult::Failed) {
            outcome.problem = problem;
            return false;
        }
        // The sidecar comes last: one that exists always describes a whole .bin.
        const NewFileResult side = CreateNewFileDurably(sidecar, sidecarText, problem);
        if (side != NewFileResult::Created) {
            std::filesystem::remove(PathFromUtf8(file), ec);
            if (side == NewFileResult::NameTaken) {
                continue;
            }
            outcome.problem = problem;
            return false;
        }
        outcome = SlotBackupOutcome{.kept = true,
                                    .file = file,
                                    .sidecar = sidecar,
                                    .size = about.identity.flashSize,
                                    .crc32 = about.crc32,
                                    .problem = {},
                                    .incomplete = cutShort_[slot]};
        return true;
    }
    outcome.problem = "no free file name for " + std::string(stem) + " in " + directory_;
    return false;
}

} // namespace nimbrel
