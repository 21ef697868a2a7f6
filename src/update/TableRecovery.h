#pragma once
// Kept tables made durable before the first erase, and taken back after an interrupted update.
// The flash procedures ask the recovery store for tables here; they never touch files.

#include "hw/ControllerTable.h"
#include "platform/PciLocation.h"
#include "update/DeviceProcedures.h"
#include "update/RecoveryRecord.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel {

class RecoveryStore;

// What an update needs to keep a slot's tables on disk while its flash is rewritten.
struct RecoveryContext {
    RecoveryStore* store = nullptr; // null: no records are written or read
    std::string imageVersion;       // written into the record for information
    // Whether flash contents form a valid firmware image, as images are checked on loading.
    std::function<bool(const std::uint8_t* data, std::uint32_t size)> validImage;
    // Where the scan found controllers. A record at one of them is that controller's (it may be
    // running beside this slot), never a board that moved here.
    std::vector<PciLocation> controllerLocations;
};

// What the record work did for one slot, for standard error and the report.
struct RecoveryOutcome {
    bool recordWritten = false; // this run wrote the slot's record before its erase
    bool hadRecord = false;     // a record stood at the slot's location when its update began
    // "customerConfiguration", "firmwareRecord": the tables written from the slot's record.
    std::vector<std::string> tablesFromRecord;
    // Lines for standard error (without the program's prefix), in order.
    std::vector<std::string> notices;
};

// The identity of the board in the slot as the detection left it, as its record names it.
BoardIdentity SlotIdentity(const ControllerRecord& c);

// Why the record at the board's location cannot be used by an update that keeps `kept`
// bytes of each table (it breaks a store rule, does not parse, is another board's, or its
// tables' lengths differ: a record is used whole or not at all); empty when there is none
// (usable empty) or it can be used (usable holds it). Reads only.
std::string RecordRefusal(RecoveryStore& store, PciLocation location, const BoardIdentity& identity,
                          const KeptTableLengths& kept, std::optional<RecoveryRecord>& usable);

// A readable record, at its own location's name, of a board with the same IDs, flash part and
// size as identity but at another location than the board's, where no controller is now: the
// board may have moved. Reads only.
std::optional<RecoveryRecord>
RecordOfSameBoardElsewhere(RecoveryStore& store, PciLocation location,
                           const BoardIdentity& identity,
                           const std::vector<PciLocation>& controllerLocations);

// The locations of the controllers in the table, in slot order.
std::vector<PciLocation> ControllerLocations(const ControllerTable& table);

// True when anything at all stands at the record name of the board's location: an update of
// a board there was cut short, whether or not the record can be used. Reads only.
bool RecordPending(RecoveryStore& store, PciLocation location);

// After the kept tables were read from the flash into data: looks for the slot's record and
// takes its tables where the flash lost them, then writes the record of what is about to be
// written. False when the record could not be written; nothing may be erased then.
bool SecureKeptTables(HwAccess& hw, const FlashDevice& device, std::uint8_t* data,
                      std::uint32_t size, const UpdateChoices& choices,
                      const RecoveryContext& recovery, RecoveryOutcome& outcome);

// After the slot's update passed verify: its record is removed durably.
void DropKeptTables(const ControllerRecord& c, const RecoveryContext& recovery,
                    RecoveryOutcome& outcome);

// The version a slot is matched against under a version restriction: the flash's version
// the slot's record keeps when the record belongs to this board, otherwise readoutVersion.
std::string VersionForRestriction(RecoveryStore& store, PciLocation location,
                                  const BoardIdentity& identity, const std::string& readoutVersion);

// True when a table read from the flash looks cut short against the record's: in some
// 256-byte page its bytes from some point on are all erased where the record's are not.
bool TableCutShort(const std::uint8_t* flash, const std::uint8_t* record, std::uint32_t length);

} // namespace nimbrel
