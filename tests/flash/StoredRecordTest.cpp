// Recovery records as earlier versions stored them: each literal file still reads, and a
// record written today is byte for byte what those versions wrote.
#include "update/RecoveryRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel {
namespace {

// The record the stored texts are held against: the encoding test compares its text with kSealed,
// and the decoding tests compare what they read with it, in part after edits. Changing a value
// here means changing the literals too, and in kSealed the CRC with them.
RecoveryRecord Written() {
    RecoveryRecord r;
    r.location = {3, 0, 1};
    r.identity = {0xE1A5, 0xC512, 0xD3C0, 0xB7E4, {0xEF, 0x30, 0x11}, 131072};
    r.flashVersion = "123456_00_01_01";
    r.imageVersion = "123456_00_02_00";
    // Each byte becomes two hex digits in the file, so these four read "A55A00FF"; the 0x00 shows
    // that a zero byte keeps both its digits.
    r.customerConfig = {0xA5, 0x5A, 0x00, 0xFF};
    r.recordTable = {0x01, 0x02};
    return r;
}

// Compared as text, so indentation, key order, digit case and the final newline all count.
constexpr const char* kSealed = R"({
  "format": "nimbrelwin recovery record",
  "formatVersion": 1,
  "location": "03:00.1",
  "vendorId": "0xE1A5",
  "deviceId": "0xC512",
  "subsystemVendorId": "0xD3C0",
  "subsystemId": "0xB7E4",
  "jedecId": "EF 30 11",
  "flashSize": 131072,
  "flashVersion": "123456_00_01_01",
  "imageVersion": "123456_00_02_00",
  "tables": {
    "customerConfiguration": {
      "offset": "0x0300",
      "bytes": "A55A00FF"
    },
    "firmwareRecord": {
      "offset": "0x1000",
      "bytes": "0102"
    }
  },
  "crc32": "0x217CD0AE"
}
)";

// Before the CRC: the same record without its last field.
constexpr const char* kUnsealed = R"({
  "format": "nimbrelwin recovery record",
  "formatVersion": 1,
  "location": "03:00.1",
  "vendorId": "0xE1A5",
  "deviceId": "0xC512",
  "subsystemVendorId": "0xD3C0",
  "subsystemId": "0xB7E4",
  "jedecId": "EF 30 11",
  "flashSize": 131072,
  "flashVersion": "123456_00_01_01",
  "imageVersion": "123456_00_02_00",
  "tables": {
    "customerConfiguration": {
      "offset": "0x0300",
      "bytes": "A55A00FF"
    },
    "firmwareRecord": {
      "offset": "0x1000",
      "bytes": "0102"
    }
  }
}
)";

// Before the subsystem IDs came from the configuration space: 0x0000:0x0000 where the
// machine's device list did not say, no CRC, one table.
constexpr const char* kUnsaidSubsystem = R"({
  "format": "nimbrelwin recovery record",
  "formatVersion": 1,
  "location": "03:00.1",
  "vendorId": "0xE1A5",
  "deviceId": "0xC512",
  "subsystemVendorId": "0x0000",
  "subsystemId": "0x0000",
  "jedecId": "EF 30 11",
  "flashSize": 131072,
  "flashVersion": "123456_00_01_01",
  "imageVersion": "None",
  "tables": {
    "customerConfiguration": {
      "offset": "0x0300",
      "bytes": "A55A00FF"
    }
  }
}
)";

// Compares identities exactly, so a zero subsystem ID does not pass for a real one here as it may
// in SameBoard. A field added to RecoveryRecord goes unchecked until it gets a line of its own.
void ExpectSameRecord(const RecoveryRecord& got, const RecoveryRecord& want) {
    EXPECT_EQ(got.location, want.location);
    EXPECT_EQ(got.identity, want.identity);
    EXPECT_EQ(got.flashVersion, want.flashVersion);
    EXPECT_EQ(got.imageVersion, want.imageVersion);
    EXPECT_EQ(got.customerConfig, want.customerConfig);
    EXPECT_EQ(got.recordTable, want.recordTable);
}

TEST(StoredRecoveryRecord, IsWrittenAsEarlierVersionsWroteIt) {
    EXPECT_EQ(EncodeRecoveryRecord(Written()), kSealed);
}

TEST(StoredRecoveryRecord, EarlierFilesRead) {
    for (const char* text : {kSealed, kUnsealed}) {
        // Declared inside the loop so that the second text cannot pass on fields left over from
        // the first.
        RecoveryRecord r;
        std::string problem;
        ASSERT_TRUE(DecodeRecoveryRecord(text, r, problem)) << problem;
        ExpectSameRecord(r, Written());
    }
}

TEST(StoredRecoveryRecord, ARecordWithoutSubsystemIdsIsTheBoardsOnEveryOtherField) {
    RecoveryRecord r;
    std::string problem;
    ASSERT_TRUE(DecodeRecoveryRecord(kUnsaidSubsystem, r, problem)) << problem;
    // The literal differs from Written() in these four fields; its missing firmwareRecord must
    // decode to an empty table, not to an error.
    RecoveryRecord want = Written();
    want.identity.subsystemVendorId = 0;
    want.identity.subsystemId = 0;
    want.imageVersion = "None";
    want.recordTable.clear();
    ExpectSameRecord(r, want);
    const auto board = Written().identity;
    // The record's identity goes first and the board's second: zero IDs are excused only on the
    // record's side, so 0x0000:0x0000 matches 0xD3C0:0xB7E4 here, while the swapped order in the
    // last check does not match.
    EXPECT_TRUE(SameBoard(r.identity, board));
    auto other = board;
    // Only the size differs now, 65536 against the record's 131072, so the refusal must come from
    // that field.
    other.flashSize = 65536;
    EXPECT_FALSE(SameBoard(r.identity, other));
    // A record that names subsystem IDs matches only those.
    EXPECT_FALSE(SameBoard(board, want.identity));
}

} // namespace
} // namespace nimbrel
