#pragma once
// A full flash backup on disk: the flash bytes in "<name>.bin" and, beside them, the sidecar
// "<name>.json" that says where they came from and how to check them.

#include "flash/FlashBackup.h"
#include "hw/BoardIdentity.h"
#include "platform/PciLocation.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

// Largest backup a restore reads: far above any flash part a controller carries.
inline constexpr std::uint32_t kMaxBackupBytes = 16u * 1024 * 1024;

struct BackupSidecar {
    PciLocation location;
    BoardIdentity identity; // identity.flashSize is the backup's length
    std::uint32_t crc32 = 0;
    std::string flashPart; // for people; not checked
    std::string version;   // the flash version as the readout showed it
    std::string time;      // UTC, 2026-01-31T23:59:59Z
    // The copy is of a flash an update had cut short; a restore of it needs --force. Sidecars
    // without the field are of whole copies.
    bool incomplete = false;
    std::string incompleteReason; // why, when incomplete
};

std::string SidecarJson(const BackupSidecar& sidecar);

// False, with problem set, when a field is missing, of the wrong kind or out of range.
bool ParseSidecar(std::string_view text, BackupSidecar& sidecar, std::string& problem);

struct LoadedBackup {
    std::string file;    // the flash bytes
    std::string sidecar; // its sidecar
    BackupSidecar about;
    std::vector<std::uint8_t> data;
};

// path names the .bin or its .json sidecar. Reads both and checks the bytes' length and
// CRC-32 against the sidecar. False, with problem set, when anything does not fit.
bool LoadBackup(std::string_view path, LoadedBackup& backup, std::string& problem);

} // namespace nimbrel
