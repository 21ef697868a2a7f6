// Backup sidecars and recovery records are read back from disk, where a hand or a failing
// disk may have changed them: any text must read without fault, and what was read must
// survive being written and read again unchanged.

#include "app/BackupFile.h"
#include "update/RecoveryRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool SameSidecar(const nimbrel::BackupSidecar& a, const nimbrel::BackupSidecar& b) {
    return a.location == b.location && a.identity == b.identity && a.crc32 == b.crc32 &&
           a.flashPart == b.flashPart && a.version == b.version && a.time == b.time &&
           a.incomplete == b.incomplete &&
           (!a.incomplete || a.incompleteReason == b.incompleteReason);
}

bool SameRecord(const nimbrel::RecoveryRecord& a, const nimbrel::RecoveryRecord& b) {
    return a.location == b.location && a.identity == b.identity &&
           a.flashVersion == b.flashVersion && a.imageVersion == b.imageVersion &&
           a.customerConfig == b.customerConfig && a.recordTable == b.recordTable;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    nimbrel::BackupSidecar sidecar, sidecarAgain;
    if (nimbrel::ParseSidecar(text, sidecar, problem) &&
        (!nimbrel::ParseSidecar(nimbrel::SidecarJson(sidecar), sidecarAgain, problem) ||
         !SameSidecar(sidecar, sidecarAgain))) {
        __builtin_trap();
    }
    nimbrel::RecoveryRecord record, recordAgain;
    if (nimbrel::DecodeRecoveryRecord(text, record, problem) &&
        (!nimbrel::DecodeRecoveryRecord(nimbrel::EncodeRecoveryRecord(record), recordAgain,
                                        problem) ||
         !SameRecord(record, recordAgain))) {
        __builtin_trap();
    }
    return 0;
}
