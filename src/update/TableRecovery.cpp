#include "update/TableRecovery.h"

#include "flash/FlashOps.h"
#include "hw/FlashVersion.h"
#include "image/ImageLayout.h"
#include "platform/RecoveryStore.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace nimbrel {

namespace {

constexpr std::uint32_t kTablePage = 256;
constexpr std::string_view kConfigKey = "customerConfiguration";
constexpr std::string_view kRecordKey = "firmwareRecord";

std::string_view TableText(std::string_view key) {
    return key == kConfigKey ? "customer configuration table" : "firmware record table";
}

// A name beside the slot's record that no record has yet: "03-00-0.aside-1.json".
std::optional<std::string> AsideName(RecoveryStore& store, const std::string& name) {
    const std::string stem = name.substr(0, name.size() - kRecoveryRecordSuffix.size());
    const std::vector<std::string> taken = store.List();
    for (int n = 1; n < 1000; ++n) {
        std::string candidate =
            stem + ".aside-" + std::to_string(n) + std::string(kRecoveryRecordSuffix);
        if (std::find(taken.begin(), taken.end(), candidate) == taken.end()) {
            return candidate;
        }
    }
    return std::nullopt;
}

// The flash holds a valid firmware image: its directory first, then as many bytes as the
// directory says the image has, checked as a loaded image is checked.
bool FlashImageValid(HwAccess& hw, const FlashDevice& device, const RecoveryContext& recovery) {
    if (!recovery.validImage) {
        return false;
    }
    std::array<std::uint8_t, layout::kDirectoryLength> directory{};
    if (!ReadFlash(hw, device, layout::kDirectoryOffset, directory.data(),
                   layout::kDirectoryLength)) {
        return false;
    }
    if (!std::equal(layout::kImageSignature.begin(), layout::kImageSignature.end(),
                    directory.begin())) {
        return false;
    }
    const std::uint32_t imageSize =
        LoadLe32(directory.data() + (layout::kDirFileSize - layout::kDirectoryOffset));
    const std::uint32_t flashSize = device.part.Bytes();
    if (imageSize < layout::kMinimumImageSize || imageSize > flashSize) {
        return false;
    }
    std::vector<std::uint8_t> image(imageSize);
    if (!ReadFlash(hw, device, 0, image.data(), imageSize)) {
        return false;
    }
    return recovery.validImage(image.data(), imageSize);
}

} // namespace

bool TableCutShort(const std::uint8_t* flash, const std::uint8_t* record, std::uint32_t length) {
    for (std::uint32_t page = 0; page < length; page += kTablePage) {
        const std::uint32_t end = std::min(length, page + kTablePage);
        std::uint32_t tail = end;
        while (tail > page && flash[tail - 1] == 0xFF) {
            --tail;
        }
        for (std::uint32_t i = tail; i < end; ++i) {
            if (record[i] != 0xFF) {
                return true;
            }
        }
    }
    return false;
}

BoardIdentity SlotIdentity(const ControllerRecord& c) {
    BoardIdentity id;
    id.vendorId = c.foundVendorId; // as the scan found it: set before any access cycle
    id.deviceId = c.foundDeviceId;
    // From the controller's configuration space, read at each open: the system's device list
    // may not know them.
    id.subsystemVendorId = c.subsystemVendorId;
    id.subsystemId = c.subsystemId;
    id.jedecId = c.flash.part.jedecId;
    id.flashSize = c.flash.part.Bytes();
    return id;
}

namespace {

// Why a record of this very board cannot be used whole with the lengths this run keeps; empty
// when it can. A record is applied whole or not at all.
std::string LengthMismatch(std::string_view key, std::uint32_t keptLength,
                           const std::vector<std::uint8_t>& recorded) {
    const std::string table(TableText(key));
    if (keptLength == 0 && !recorded.empty()) {
        return "it keeps the " + table + ", which this run does not keep";
    }
    if (keptLength != 0 && recorded.empty()) {
        return "it does not hold the " + table + " this run keeps";
    }
    if (recorded.size() != keptLength) {
        return "its " + table + " holds " + std::to_string(recorded.size()) +
               " bytes where this run keeps " + std::to_string(keptLength);
    }
    return {};
}

std::string TablesText(const std::vector<std::string>& keys) {
    std::string tables(TableText(keys.front()));
    if (keys.size() > 1) {
        tables += " and " + std::string(TableText(keys.back()));
    }
    return tables;
}

} // namespace

std::vector<PciLocation> ControllerLocations(const ControllerTable& table) {
    std::vector<PciLocation> locations;
    const std::size_t found = std::min<std::size_t>(table.count, kMaxControllers);
    for (std::size_t i = 0; i < found; ++i) {
        const ControllerRecord& c = table.slots[i];
        if (c.bus != 0) {
            locations.push_back({c.bus, c.device, c.function});
        }
    }
    return locations;
}

std::optional<RecoveryRecord>
RecordOfSameBoardElsewhere(RecoveryStore& store, PciLocation location,
                           const BoardIdentity& identity,
                           const std::vector<PciLocation>& controllerLocations) {
    for (const std::string& name : store.List()) {
        std::string bytes, problem;
        RecoveryRecord record;
        if (store.Read(name, bytes, problem) != RecoveryRead::Read ||
            !DecodeRecoveryRecord(bytes, record, problem)) {
            continue;
        }
        // Only a record at its own location's name waits for a board; set-aside ones do not.
        if (name != RecoveryRecordName(record.location) ||
            std::find(controllerLocations.begin(), controllerLocations.end(), record.location) !=
                controllerLocations.end()) {
            continue;
        }
        if (SameBoard(record.identity, identity) && record.location != location) {
            return record;
        }
    }
    return std::nullopt;
}

std::string RecordRefusal(RecoveryStore& store, PciLocation location, const BoardIdentity& identity,
                          const KeptTableLengths& kept, std::optional<RecoveryRecord>& usable) {
    usable.reset();
    const std::string name = RecoveryRecordName(location);
    const std::string where = store.Where() + "/" + name;
    std::string bytes, problem;
    switch (store.Read(name, bytes, problem)) {
    case RecoveryRead::Missing:
        return {};
    case RecoveryRead::Untrusted:
        return "recovery record ignored: " + problem;
    case RecoveryRead::Read:
        break;
    }
    RecoveryRecord old;
    if (!DecodeRecoveryRecord(bytes, old, problem)) {
        return "recovery record " + where + " ignored: it does not parse (" + problem + ")";
    }
    if (!SameBoard(old.identity, identity) || old.location != location) {
        return "recovery record " + where + " belongs to another board (at " +
               old.location.ToString() + ": " + DescribeIdentity(old.identity) + "; this one, at " +
               location.ToString() + ": " + DescribeIdentity(identity) + "); it is not applied";
    }
    std::string mismatch = LengthMismatch(kConfigKey, kept.customerConfig, old.customerConfig);
    if (mismatch.empty()) {
        mismatch = LengthMismatch(kRecordKey, kept.recordTable, old.recordTable);
    }
    if (!mismatch.empty()) {
        return "recovery record " + where + " is not used: " + mismatch;
    }
    usable = std::move(old);
    return {};
}

bool SecureKeptTables(HwAccess& hw, const FlashDevice& device, std::uint8_t* data,
                      std::uint32_t size, const UpdateChoices& choices,
                      const RecoveryContext& recovery, RecoveryOutcome& outcome) {
    const ControllerRecord& c = *device.controller;
    if (recovery.store == nullptr || choices.registerTableOnly || data == nullptr) {
        return true;
    }
    const auto [configLength, recordLength] = KeptLengths(choices, size);
    if (configLength == 0 && recordLength == 0) {
        return true;
    }
    RecoveryStore& store = *recovery.store;
    const PciLocation at = LocationOf(c);
    const std::string name = RecoveryRecordName(at);
    const std::string location = at.ToString();
    const std::string where = store.Where() + "/" + name;
    const BoardIdentity identity = SlotIdentity(c);
    std::string flashVersion = FlashVersionText(c.flashVersion);

    std::optional<RecoveryRecord> usable;
    std::string problem;
    std::string refusal = RecordRefusal(store, at, identity, {configLength, recordLength}, usable);
    outcome.hadRecord = usable.has_value() || !refusal.empty();

    std::optional<bool> valid;
    const auto flashValid = [&] {
        if (!valid) {
            valid = FlashImageValid(hw, device, recovery);
        }
        return *valid;
    };
    // Where each kept table comes from when the record is used: tables that differ from a
    // valid image's are the image's, and then nothing of the record is applied.
    std::vector<std::string> fromRecord, keptFromFlash;
    if (usable) {
        const auto consider = [&](std::string_view key, std::uint32_t offset, std::uint32_t length,
                                  const std::vector<std::uint8_t>& kept) {
            if (length == 0 || std::memcmp(data + offset, kept.data(), length) == 0) {
                return;
            }
            if (!flashValid() || TableCutShort(data + offset, kept.data(), length)) {
                fromRecord.emplace_back(key);
            } else {
                keptFromFlash.emplace_back(key);
            }
        };
        consider(kConfigKey, layout::kCustomerConfigOffset, configLength, usable->customerConfig);
        consider(kRecordKey, layout::kRecordTableOffset, recordLength, usable->recordTable);
        if (!keptFromFlash.empty()) {
            refusal = "the flash holds a valid image whose " + TablesText(keptFromFlash) +
                      " differs from the recovery record; the flash's is kept";
            fromRecord.clear();
        }
    }
    if (refusal.empty() && !usable) {
        // The board may have moved here from where its record waits; which board a record
        // belongs to is never guessed, so nothing is erased until the operator says.
        const std::optional<RecoveryRecord> moved =
            RecordOfSameBoardElsewhere(store, at, identity, recovery.controllerLocations);
        if (moved && !flashValid()) {
            outcome.notices.push_back(
                location + ": the flash holds no valid image, and recovery record " +
                store.Where() + "/" + RecoveryRecordName(moved->location) +
                " waits for a board with the same IDs at " + moved->location.ToString() +
                ": the board may have moved here; nothing was erased. If it did, rename the "
                "record to " +
                name + " and set its location to " + location);
            return false;
        }
    }
    if (!refusal.empty()) {
        // Without a valid image in the flash the record is the only copy of the board's
        // tables: writing the flash's would lose them for good.
        if (!flashValid()) {
            outcome.notices.push_back(
                location + ": " + refusal +
                "; the flash holds no valid image, so the board's tables may exist only in "
                "that record: nothing was erased, and the record stays where it is");
            return false;
        }
        const std::optional<std::string> aside = AsideName(store, name);
        if (!aside || !store.Rename(name, *aside, problem)) {
            outcome.notices.push_back(location + ": " + refusal +
                                      "; it cannot be set aside, nothing was erased" +
                                      (aside ? ": " + problem : std::string()));
            return false;
        }
        outcome.notices.push_back(location + ": " + refusal + "; the record is kept as " +
                                  store.Where() + "/" + *aside);
    } else if (usable) {
        for (const std::string& key : fromRecord) {
            const bool config = key == kConfigKey;
            const std::vector<std::uint8_t>& kept =
                config ? usable->customerConfig : usable->recordTable;
            std::memcpy(data +
                            (config ? layout::kCustomerConfigOffset : layout::kRecordTableOffset),
                        kept.data(), kept.size());
        }
        // The flash's first version stays the board's version until an update passes.
        flashVersion = usable->flashVersion;
    }

    RecoveryRecord record;
    record.location = at;
    record.identity = identity;
    record.flashVersion = flashVersion;
    record.imageVersion = recovery.imageVersion;
    record.customerConfig.assign(data + layout::kCustomerConfigOffset,
                                 data + layout::kCustomerConfigOffset + configLength);
    record.recordTable.assign(data + layout::kRecordTableOffset,
                              data + layout::kRecordTableOffset + recordLength);
    if (!store.Write(name, EncodeRecoveryRecord(record), problem)) {
        outcome.notices.push_back(
            location + ": the recovery record cannot be written, nothing was erased: " + problem);
        return false;
    }
    outcome.recordWritten = true;
    // Only now are the record's tables on their way into the flash.
    outcome.tablesFromRecord = std::move(fromRecord);
    if (!outcome.tablesFromRecord.empty()) {
        outcome.notices.push_back(location + ": " + TablesText(outcome.tablesFromRecord) +
                                  " taken from the recovery record " + where +
                                  " (the flash had lost them)");
    }
    return true;
}

void DropKeptTables(const ControllerRecord& c, const RecoveryContext& recovery,
                    RecoveryOutcome& outcome) {
    if (recovery.store == nullptr || !outcome.recordWritten) {
        return;
    }
    std::string problem;
    if (!recovery.store->Remove(RecoveryRecordName(LocationOf(c)), problem)) {
        outcome.notices.push_back(LocationOf(c).ToString() +
                                  ": the recovery record could not be removed: " + problem);
    }
}

namespace {

bool ReadRecordOf(RecoveryStore& store, PciLocation location, const BoardIdentity& identity,
                  RecoveryRecord& record) {
    std::string bytes, problem;
    return store.Read(RecoveryRecordName(location), bytes, problem) == RecoveryRead::Read &&
           DecodeRecoveryRecord(bytes, record, problem) && record.location == location &&
           SameBoard(record.identity, identity);
}

} // namespace

std::string VersionForRestriction(RecoveryStore& store, PciLocation location,
                                  const BoardIdentity& identity,
                                  const std::string& readoutVersion) {
    RecoveryRecord record;
    return ReadRecordOf(store, location, identity, record) ? record.flashVersion : readoutVersion;
}

bool RecordPending(RecoveryStore& store, PciLocation location) {
    std::string bytes, problem;
    return store.Read(RecoveryRecordName(location), bytes, problem) != RecoveryRead::Missing;
}

} // namespace nimbrel
