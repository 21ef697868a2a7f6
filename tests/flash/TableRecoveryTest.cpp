// The kept tables of an update on disk from before the first erase: what a rerun takes back,
// what it leaves alone, and a record that cannot be written.
#include "update/TableRecovery.h"
#include "flash/FlashSetup.h"
#include "image/ImageBuilder.h"
#include "image/ValidateImage.h"
#include "platform/RecoveryStore.h"
#include "update/DeviceProcedures.h"
#include "update/RecoveryRecord.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

using test::ControllerJson;
using test::Rig;

// Offsets within the flash image: the customer configuration table spans 0x300 to 0x3FF and the
// record table 0x1000 to 0x1FFF, both inside the 64 KiB test images.
constexpr std::uint32_t kConfig = 0x300, kConfigLength = 0x100;
constexpr std::uint32_t kRecord = 0x1000, kRecordLength = 0x1000;

// The store in memory; writes can be made to fail, and each write can be watched.
class MemoryStore final : public RecoveryStore {
  public:
    std::string Where() const override { return "/store"; }
    // Checks the untrusted names first, so a name in both collections is refused. The output bytes
    // are set just for a record that was read, and the problem text just for an untrusted one.
    RecoveryRead Read(std::string_view name, std::string& bytes, std::string& problem) override {
        if (untrusted.count(std::string(name)) != 0) {
            problem = "planted";
            return RecoveryRead::Untrusted;
        }
        const auto it = records.find(std::string(name));
        if (it == records.end()) {
            return RecoveryRead::Missing;
        }
        bytes = it->second;
        return RecoveryRead::Read;
    }
    bool Write(std::string_view name, std::string_view bytes, std::string& problem) override {
        // Runs before the failure switch and before the map changes, so a watcher sees the flash
        // at the moment the write is attempted, even when that write then fails.
        if (onWrite) {
            onWrite();
        }
        if (writeFails) {
            problem = "disk full";
            return false;
        }
        records[std::string(name)] = std::string(bytes);
        // A successful write replaces whatever stood under the name, so the name can be read again
        // afterwards.
        untrusted.erase(std::string(name));
        return true;
    }
    bool Remove(std::string_view name, std::string& problem) override {
        if (removeFails) {
            problem = "read-only file system";
            return false;
        }
        // Removing a name that is not there succeeds too and still counts as a removal; a failed
        // removal does not.
        records.erase(std::string(name));
        ++removals;
        return true;
    }
    bool Rename(std::string_view name, std::string_view newName, std::string& problem) override {
        if (renameFails) {
            problem = "read-only file system";
            return false;
        }
        // A taken name is refused rather than overwritten, so a record set aside earlier cannot be
        // lost to a later one.
        if (records.count(std::string(newName)) != 0) {
            problem = "taken";
            return false;
        }
        const auto it = records.find(std::string(name));
        // An untrusted name has no stored bytes, so the text "untrusted" stands in for them under
        // the new name. Inserting into a std::map leaves its iterators valid, so the old entry can
        // still be erased through it below.
        records[std::string(newName)] = it != records.end() ? it->second : "untrusted";
        if (it != records.end()) {
            records.erase(it);
        }
        untrusted.erase(std::string(name));
        return true;
    }
    // Returns the names in sorted map order. An untrusted name is missing from the list, since it
    // has no entry in the map.
    std::vector<std::string> List() override {
        std::vector<std::string> names;
        for (const auto& [name, bytes] : records) {
            names.push_back(name);
        }
        return names;
    }

    std::map<std::string, std::string> records;
    std::set<std::string> untrusted;
    bool writeFails = false;
    bool removeFails = false;
    bool renameFails = false;
    int removals = 0;
    std::function<void()> onWrite;
};

// The name built from bus, device and function of 01:00.0, where the rig's controller sits. A
// record planted under it is the one the update looks up for this slot.
const std::string kName = "01-00-0.json";

// The seed shapes the content and also becomes the last version byte, so seed 1 matches version
// 123456_00_01_01 and seed 9 matches 123456_00_01_09. The same seed must give the same bytes,
// since tests rebuild an image to compare it.
std::vector<std::uint8_t> ValidImage(std::uint32_t seed) {
    ImageRecipe recipe;
    recipe.size = 0x10000;
    recipe.seed = seed;
    recipe.version = {0x12, 0x34, 0x56, 0x00, 0x01, static_cast<std::uint8_t>(seed)};
    return BuildFirmwareImage(recipe);
}

std::vector<std::uint8_t> Slice(const std::vector<std::uint8_t>& bytes, std::uint32_t from,
                                std::uint32_t length) {
    // There is no bounds check: from + length must not exceed the size of the vector.
    return {bytes.begin() + from, bytes.begin() + from + length};
}

// One W25X10CL at 01:00.0 whose flash holds `old`; updates keep both tables.
struct RecoveryRig {
    explicit RecoveryRig(const std::vector<std::uint8_t>& old)
        : rig(ControllerJson("01:00.0", R"("subsystemVendorId":"0xD3C0","subsystemId":"0xB7E4")",
                             R"({"part":"W25X10CL"})")) {
        auto& flash = rig.bench->FlashMemory(0);
        std::copy(old.begin(), old.end(), flash.begin());
        context.store = &store;
        context.imageVersion = "123456_00_01_09";
        context.validImage = ValidateFirmwareImage;
    }

    StatusCode Update(std::vector<std::uint8_t> image) {
        return UpdateDeviceFlash(*rig.hw, rig.table, image.data(),
                                 static_cast<std::uint32_t>(image.size()), 0, choices, {}, {},
                                 nullptr, &context, &outcome)
            .code;
    }
    std::vector<std::uint8_t> Flash() { return rig.bench->FlashMemory(0); }

    // A record of this board as an interrupted update left it.
    RecoveryRecord RecordOf(const std::vector<std::uint8_t>& old) {
        ControllerRecord c = rig.table.slots[0];
        c.flash.part = *FindFlashPartByName("W25X10CL");
        // As the readout's open read them from the configuration space.
        c.subsystemVendorId = 0xD3C0;
        c.subsystemId = 0xB7E4;
        RecoveryRecord r;
        r.location = LocationOf(c);
        r.identity = SlotIdentity(c);
        r.flashVersion = "123456_00_01_01";
        r.imageVersion = "123456_00_01_09";
        r.customerConfig = Slice(old, kConfig, kConfigLength);
        r.recordTable = Slice(old, kRecord, kRecordLength);
        return r;
    }

    Rig rig;
    MemoryStore store;
    RecoveryContext context;
    RecoveryOutcome outcome;
    // Both tables are kept by default; a test that wants otherwise changes this before it calls
    // Update.
    UpdateChoices choices{.keepCustomerConfig = true, .keepRecordTable = true};
};

TEST(TableRecovery, TheRecordIsOnDiskBeforeTheEraseAndGoneAfterThePass) {
    const auto old = ValidImage(1);
    RecoveryRig r(old);
    std::vector<std::uint8_t> flashAtWrite;
    // Takes a snapshot from inside the store's write, which is the one point where the order of
    // record and erase can be observed.
    r.store.onWrite = [&] { flashAtWrite = r.Flash(); };
    const auto image = ValidImage(9);

    EXPECT_EQ(r.Update(image), StatusCode::UpdatePass);

    // Still empty would mean that no record was written, and the comparison below would then slice
    // past the end.
    ASSERT_FALSE(flashAtWrite.empty());
    EXPECT_EQ(Slice(flashAtWrite, 0, 0x10000), old); // nothing erased yet when it was written
    EXPECT_TRUE(r.store.records.empty());
    // An empty store alone could also mean that nothing was ever written; the count shows a
    // removal took place.
    EXPECT_EQ(r.store.removals, 1);
    // The flash still had its tables, so they were carried over from there and the record served
    // as a backup that was not needed.
    EXPECT_TRUE(r.outcome.tablesFromRecord.empty());
    EXPECT_TRUE(r.outcome.notices.empty());
    const auto flash = r.Flash();
    EXPECT_EQ(Slice(flash, kConfig, kConfigLength), Slice(old, kConfig, kConfigLength));
    EXPECT_EQ(Slice(flash, kRecord, kRecordLength), Slice(old, kRecord, kRecordLength));
    r.rig.ExpectNothingHeld();
}

// A record of this run that cannot be written fails the slot before anything is erased, and
// whatever stood in the store before is still there: nothing the flash lost is lost with it.
struct UnwrittenCase {
    const char* name;
    bool blankFlash;
    // Whether a record of this board stood at the slot's name before the run, and whether it
    // is made another board's, so that the run sets it aside first.
    bool planted, anotherBoard;
    std::size_t notices;      // the last one says the record cannot be written
    const char* recordKeptAs; // where the planted record is afterwards
};

const UnwrittenCase kUnwritten[] = {
    {"NoRecordBefore", false, false, false, 1, nullptr},
    // The tables would come from the record: the record stays whole for the next run.
    {"TablesFromTheRecord", true, true, false, 1, "01-00-0.json"},
    {"AfterTheOldRecordWasSetAside", false, true, true, 2, "01-00-0.aside-1.json"},
};

class UnwrittenTest : public ::testing::TestWithParam<UnwrittenCase> {};

TEST_P(UnwrittenTest, FailsTheSlotBeforeAnyEraseAndLosesNothing) {
    const UnwrittenCase& tc = GetParam();
    const auto old = ValidImage(1);
    RecoveryRig r(old);
    std::map<std::string, std::string> expected;
    if (tc.planted) {
        RecoveryRecord record = r.RecordOf(old);
        if (tc.anotherBoard) {
            record.identity.subsystemId = 0x0001;
        }
        r.store.records[kName] = EncodeRecoveryRecord(record);
        expected[tc.recordKeptAs] = r.store.records[kName];
    }
    if (tc.blankFlash) {
        std::fill(r.rig.bench->FlashMemory(0).begin(), r.rig.bench->FlashMemory(0).end(), 0xFF);
    }
    const auto before = r.Flash();
    r.store.writeFails = true;

    EXPECT_EQ(r.Update(ValidImage(9)), StatusCode::UpdateFail);

    EXPECT_EQ(r.Flash(), before);
    EXPECT_EQ(r.store.records, expected);
    EXPECT_FALSE(r.outcome.recordWritten);
    // Nothing was written to the flash, so no table was taken from the record.
    EXPECT_TRUE(r.outcome.tablesFromRecord.empty());
    ASSERT_EQ(r.outcome.notices.size(), tc.notices);
    EXPECT_NE(r.outcome.notices.back().find("cannot be written, nothing was erased: disk full"),
              std::string::npos)
        << r.outcome.notices.back();
    EXPECT_EQ(r.store.removals, 0);
    r.rig.ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Cases, UnwrittenTest, ::testing::ValuesIn(kUnwritten),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TableRecovery, AFailedUpdateKeepsItsRecord) {
    const auto old = ValidImage(1);
    Rig faulty(ControllerJson(
        "01:00.0", R"("subsystemVendorId":"0x1234","subsystemId":"0x5678")",
        R"({"part":"W25X10CL","faults":{"stuckBits":{"address":"0x10","mask":"0xFF"}}})"));
    RecoveryRig r(old);
    r.rig.bench = std::move(faulty.bench);
    r.rig.hw.emplace(HwAccess{*r.rig.bench, *r.rig.bench});
    ScanControllers(*r.rig.bench, r.rig.table);
    std::copy(old.begin(), old.end(), r.rig.bench->FlashMemory(0).begin());

    EXPECT_EQ(r.Update(ValidImage(9)), StatusCode::UpdateFail);

    ASSERT_EQ(r.store.records.count(kName), 1u);
    RecoveryRecord kept;
    std::string problem;
    ASSERT_TRUE(DecodeRecoveryRecord(r.store.records[kName], kept, problem)) << problem;
    EXPECT_EQ(kept.customerConfig, Slice(old, kConfig, kConfigLength));
    EXPECT_EQ(kept.recordTable, Slice(old, kRecord, kRecordLength));
    // The board's subsystem IDs as its configuration space holds them.
    EXPECT_EQ(kept.identity.subsystemVendorId, 0x1234);
    EXPECT_EQ(kept.identity.subsystemId, 0x5678);
    EXPECT_EQ(r.store.removals, 0);
}

// What a rerun finds in the flash after a cut, and where each kept table must come from.
struct RerunCase {
    const char* name;
    std::function<void(std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& old)>
        flashAfterCut;
    bool tablesFromRecord;
    // The record as versions that took the subsystem IDs from the system's device list wrote it
    // where that list did not say: 0x0000:0x0000.
    bool recordWithoutSubsystemIds = false;
};

// The unused second parameter gives it the signature of a rerun case, so it can stand in the table
// directly.
void EraseAll(std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>&) {
    std::fill(flash.begin(), flash.end(), 0xFF);
}

const RerunCase kRerunCases[] = {
    {"BlankFlash", EraseAll, true},
    // The new image written up to the middle of the record table, the rest still erased.
    {"CutMidTable",
     [](std::vector<std::uint8_t>& flash, const std::vector<std::uint8_t>& old) {
         EraseAll(flash, old);
         const auto image = ValidImage(9);
         // Writes 0x0000 to 0x17FF, since 0x1000 + 0x800 = 0x1800. The second half of the record
         // table, 0x1800 to 0x1FFF, stays erased.
         std::copy(image.begin(), image.begin() + kRecord + 0x800, flash.begin());
         std::copy(old.begin() + kConfig, old.begin() + kConfig + kConfigLength,
                   flash.begin() + kConfig);
         // An update that keeps the tables writes the old ones within the new image, so the flash
         // holds a complete configuration table and half of the old record table.
         std::copy(old.begin() + kRecord, old.begin() + kRecord + 0x800, flash.begin() + kRecord);
     },
     true},
    // Nothing erased yet: the flash's tables are the record's, either may be written.
    {"UntouchedFlash", [](std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&) {}, false},
    {"BlankFlashOlderRecordWithoutSubsystemIds", EraseAll, true, true},
};

class RerunTest : public ::testing::TestWithParam<RerunCase> {};

TEST_P(RerunTest, TakesTheTablesBackWhereTheFlashLostThem) {
    const RerunCase& tc = GetParam();
    const auto old = ValidImage(1);
    RecoveryRig r(old);
    RecoveryRecord record = r.RecordOf(old);
    if (tc.recordWithoutSubsystemIds) {
        record.identity.subsystemVendorId = 0;
        record.identity.subsystemId = 0;
    }
    r.store.records[kName] = EncodeRecoveryRecord(record);
    tc.flashAfterCut(r.rig.bench->FlashMemory(0), old);

    EXPECT_EQ(r.Update(ValidImage(9)), StatusCode::UpdatePass);

    const auto flash = r.Flash();
    EXPECT_EQ(Slice(flash, kConfig, kConfigLength), Slice(old, kConfig, kConfigLength));
    EXPECT_EQ(Slice(flash, kRecord, kRecordLength), Slice(old, kRecord, kRecordLength));
    EXPECT_EQ(!r.outcome.tablesFromRecord.empty(), tc.tablesFromRecord);
    EXPECT_EQ(r.outcome.notices.size(), tc.tablesFromRecord ? 1u : 0u)
        << (r.outcome.notices.empty() ? "" : r.outcome.notices[0]);
    EXPECT_TRUE(r.store.records.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RerunTest, ::testing::ValuesIn(kRerunCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Records that must not be applied stay, under a name of their own; the flash's tables are
// written and a record of this run takes the slot's name.
struct NotAppliedCase {
    const char* name;
    std::function<void(RecoveryRig&, const std::vector<std::uint8_t>& old)> plant;
    const char* notice;
    // Refused whatever the flash holds, not only because the flash holds a valid image whose
    // tables differ from the record's.
    bool refusedOnBlankFlash;
};

// A record of this board with its tables changed by `change` before it was planted.
std::function<void(RecoveryRig&, const std::vector<std::uint8_t>&)>
PlantChanged(std::function<void(RecoveryRecord&)> change) {
    return [change](RecoveryRig& r, const std::vector<std::uint8_t>& old) {
        RecoveryRecord record = r.RecordOf(old);
        change(record);
        r.store.records[kName] = EncodeRecoveryRecord(record);
    };
}

const NotAppliedCase kNotApplied[] = {
    {"AnotherBoard",
     [](RecoveryRig& r, const std::vector<std::uint8_t>& old) {
         // A different subsystem ID makes it another board's record. The 0x42 filling makes a
         // wrongly applied table show up in the flash comparison.
         RecoveryRecord other = r.RecordOf(old);
         other.identity.subsystemId = 0x0001;
         std::fill(other.customerConfig.begin(), other.customerConfig.end(), 0x42);
         r.store.records[kName] = EncodeRecoveryRecord(other);
     },
     "belongs to another board", true},
    // Without subsystem IDs a record still names its board by every other field.
    {"AnotherPartInAnOlderRecordWithoutSubsystemIds", PlantChanged([](RecoveryRecord& other) {
         other.identity.subsystemVendorId = 0;
         other.identity.subsystemId = 0;
         other.identity.jedecId[2] = 0x12;
         std::fill(other.customerConfig.begin(), other.customerConfig.end(), 0x42);
     }),
     "belongs to another board", true},
    {"ValidImageWithAnotherTable", PlantChanged([](RecoveryRecord& stale) {
         std::fill(stale.customerConfig.begin(), stale.customerConfig.end(), 0x42);
     }),
     "whose customer configuration table differs from the recovery record; the flash's is kept",
     false},
    {"DoesNotParse",
     [](RecoveryRig& r, const std::vector<std::uint8_t>&) { r.store.records[kName] = "{\"form"; },
     "does not parse", true},
    {"BreaksARule",
     [](RecoveryRig& r, const std::vector<std::uint8_t>&) { r.store.untrusted.insert(kName); },
     "recovery record ignored: planted", true},
    // A record is used whole or not at all: its tables must be the ones this run keeps.
    {"KeepsATableThisRunDoesNot",
     [](RecoveryRig& r, const std::vector<std::uint8_t>& old) {
         r.store.records[kName] = EncodeRecoveryRecord(r.RecordOf(old));
         r.choices.keepRecordTable = false;
     },
     "it keeps the firmware record table, which this run does not keep", true},
    {"LacksATableThisRunKeeps",
     PlantChanged([](RecoveryRecord& record) { record.recordTable.clear(); }),
     "it does not hold the firmware record table this run keeps", true},
    {"RecordTableOfAnotherLength",
     PlantChanged([](RecoveryRecord& record) { record.recordTable.resize(0x800); }),
     "its firmware record table holds 2048 bytes where this run keeps 4096", true},
    {"ConfigurationOfAnotherLength",
     PlantChanged([](RecoveryRecord& record) { record.customerConfig.resize(0x80); }),
     "its customer configuration table holds 128 bytes where this run keeps 256", true},
};

class NotAppliedTest : public ::testing::TestWithParam<NotAppliedCase> {};

TEST_P(NotAppliedTest, KeepsTheFlashsTablesAndSetsTheRecordAside) {
    const NotAppliedCase& tc = GetParam();
    const auto old = ValidImage(1);
    RecoveryRig r(old);
    tc.plant(r, old);
    // Taken before the update, because the rename moves the bytes. An untrusted record has none,
    // so the expected value is the text that MemoryStore::Rename puts in their place.
    const std::string planted =
        r.store.records.count(kName) != 0 ? r.store.records[kName] : std::string("untrusted");

    EXPECT_EQ(r.Update(ValidImage(9)), StatusCode::UpdatePass);

    const auto flash = r.Flash();
    EXPECT_EQ(Slice(flash, kConfig, kConfigLength), Slice(old, kConfig, kConfigLength));
    EXPECT_TRUE(r.outcome.tablesFromRecord.empty());
    ASSERT_EQ(r.outcome.notices.size(), 1u);
    EXPECT_NE(r.outcome.notices[0].find(tc.notice), std::string::npos) << r.outcome.notices[0];
    // The record is set aside under the first number, as no earlier one is in the store.
    EXPECT_NE(r.outcome.notices[0].find("kept as /store/01-00-0.aside-1.json"), std::string::npos)
        << r.outcome.notices[0];
    // The update passed, so this run's record is gone; the old one stays aside.
    EXPECT_EQ(r.store.records,
              (std::map<std::string, std::string>{{"01-00-0.aside-1.json", planted}}));
}

// Without a valid image in the flash the record may be the only copy of the board's tables:
// nothing is erased, and the record stays where it is.
class BlankFlashTest : public ::testing::TestWithParam<NotAppliedCase> {};

TEST_P(BlankFlashTest, NothingIsErasedAndTheRecordStays) {
    const NotAppliedCase& tc = GetParam();
    const auto old = ValidImage(1);
    RecoveryRig r(old);
    tc.plant(r, old);
    EraseAll(r.rig.bench->FlashMemory(0), old);
    const auto before = r.Flash();
    const auto records = r.store.records;
    const auto untrusted = r.store.untrusted;

    EXPECT_EQ(r.Update(ValidImage(9)), StatusCode::UpdateFail);

    EXPECT_EQ(r.Flash(), before);
    EXPECT_EQ(r.store.records, records);
    EXPECT_EQ(r.store.untrusted, untrusted);
    EXPECT_TRUE(r.outcome.tablesFromRecord.empty());
    ASSERT_EQ(r.outcome.notices.size(), 1u);
    EXPECT_NE(r.outcome.notices[0].find(tc.notice), std::string::npos) << r.outcome.notices[0];
    EXPECT_NE(r.outcome.notices[0].find("nothing was erased, and the record stays where it is"),
              std::string::npos)
        << r.outcome.notices[0];
    r.rig.ExpectNothingHeld();
}

// Beside a valid image, a record that cannot be used but cannot be moved out of the way
// either stays as it was, and nothing is erased.
struct AsideFailure {
    const char* name;
    std::function<void(MemoryStore&)> arrange;
    const char* notice;
};

const AsideFailure kAsideFailures[] = {
    {"RenameRefused", [](MemoryStore& store) { store.renameFails = true; },
     "; it cannot be set aside, nothing was erased: read-only file system"},
    // Every name a record could be set aside under is taken already.
    {"NoFreeName",
     [](MemoryStore& store) {
         for (int n = 1; n <= 999; ++n) {
             store.records["01-00-0.aside-" + std::to_string(n) + ".json"] = "older";
         }
     },
     "; it cannot be set aside, nothing was erased"},
};

class AsideFailureTest : public ::testing::TestWithParam<std::tuple<NotAppliedCase, AsideFailure>> {
};

TEST_P(AsideFailureTest, FailsTheSlotBeforeAnyEraseAndLeavesTheRecord) {
    const auto& [tc, failure] = GetParam();
    const auto old = ValidImage(1);
    RecoveryRig r(old);
    tc.plant(r, old);
    failure.arrange(r.store);
    const auto before = r.Flash();
    const auto records = r.store.records;
    const auto untrusted = r.store.untrusted;

    EXPECT_EQ(r.Update(ValidImage(9)), StatusCode::UpdateFail);

    EXPECT_EQ(r.Flash(), before);
    EXPECT_EQ(r.store.records, records);
    EXPECT_EQ(r.store.untrusted, untrusted);
    EXPECT_FALSE(r.outcome.recordWritten);
    ASSERT_EQ(r.outcome.notices.size(), 1u);
    EXPECT_NE(r.outcome.notices[0].find(tc.notice), std::string::npos) << r.outcome.notices[0];
    EXPECT_TRUE(r.outcome.notices[0].ends_with(failure.notice)) << r.outcome.notices[0];
    r.rig.ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Cases, NotAppliedTest, ::testing::ValuesIn(kNotApplied),
                         [](const auto& info) { return std::string(info.param.name); });

// The other records are used on a blank flash (RerunTest).
std::vector<NotAppliedCase> RefusedOnBlankFlash() {
    std::vector<NotAppliedCase> cases;
    std::copy_if(std::begin(kNotApplied), std::end(kNotApplied), std::back_inserter(cases),
                 [](const NotAppliedCase& tc) { return tc.refusedOnBlankFlash; });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, BlankFlashTest, ::testing::ValuesIn(RefusedOnBlankFlash()),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Cases, AsideFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kNotApplied),
                                            ::testing::ValuesIn(kAsideFailures)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

// What stays is this run's record of the tables the flash now holds; the next run finds it,
// takes nothing from it and removes it.
TEST(TableRecovery, ARecordThatCannotBeRemovedAfterThePassIsSaidAndStays) {
    const auto old = ValidImage(1);
    RecoveryRig r(old);
    r.store.removeFails = true;

    EXPECT_EQ(r.Update(ValidImage(9)), StatusCode::UpdatePass);

    ASSERT_EQ(r.outcome.notices.size(), 1u);
    EXPECT_EQ(r.outcome.notices[0],
              "01:00.0: the recovery record could not be removed: read-only file system");
    ASSERT_EQ(r.store.records.count(kName), 1u);
    RecoveryRecord kept;
    std::string problem;
    ASSERT_TRUE(DecodeRecoveryRecord(r.store.records[kName], kept, problem)) << problem;
    EXPECT_EQ(kept.customerConfig, Slice(r.Flash(), kConfig, kConfigLength));
    EXPECT_EQ(kept.recordTable, Slice(r.Flash(), kRecord, kRecordLength));

    r.store.removeFails = false;
    r.outcome = {};
    const auto flash = r.Flash();
    EXPECT_EQ(r.Update(ValidImage(9)), StatusCode::UpdatePass);
    EXPECT_TRUE(r.outcome.hadRecord);
    EXPECT_TRUE(r.outcome.tablesFromRecord.empty());
    EXPECT_TRUE(r.outcome.notices.empty()) << r.outcome.notices[0];
    EXPECT_EQ(r.Flash(), flash);
    EXPECT_TRUE(r.store.records.empty());
}

TEST(TableRecovery, NoKeepOptionNoRecord) {
    const auto old = ValidImage(1);
    RecoveryRig r(old);
    r.choices = UpdateChoices{};
    // Fails the test from inside the store, so a record that is written and removed again within
    // the same update does not slip through.
    r.store.onWrite = [] { ADD_FAILURE() << "a record was written"; };
    EXPECT_EQ(r.Update(ValidImage(9)), StatusCode::UpdatePass);
    EXPECT_EQ(r.store.removals, 0);
}

TEST(TableRecovery, VersionRestrictionUsesTheRecordOfThisBoardOnly) {
    const auto old = ValidImage(1);
    RecoveryRig r(old);
    RecoveryRecord record = r.RecordOf(old);
    r.store.records[kName] = EncodeRecoveryRecord(record);
    EXPECT_EQ(VersionForRestriction(r.store, record.location, record.identity, "None"),
              "123456_00_01_01");
    BoardIdentity other = record.identity;
    other.jedecId[2] = 0x12;
    EXPECT_EQ(VersionForRestriction(r.store, record.location, other, "None"), "None");
}

struct CutShortCase {
    const char* name;
    // Both buffers must have the same length, because the test passes the size of the flash copy
    // for the two of them.
    std::vector<std::uint8_t> flash, record;
    bool cutShort;
};

std::vector<std::uint8_t> Bytes(std::uint32_t n, std::uint8_t value) {
    return std::vector<std::uint8_t>(n, value);
}

std::vector<std::uint8_t> Joined(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each table is two pages of 256 bytes. Joining 300 and 212 bytes ends the data 44 bytes into the
// second page, with the rest of that page erased. That counts as a cut if the record has data
// there; a table that merely differs does not.
const CutShortCase kCutShort[] = {
    {"Same", Bytes(512, 0x11), Bytes(512, 0x11), false},
    {"Blank", Bytes(512, 0xFF), Bytes(512, 0x11), true},
    {"SecondPageBlank", Joined(Bytes(256, 0x11), Bytes(256, 0xFF)), Bytes(512, 0x11), true},
    {"PageEndsErased", Joined(Bytes(300, 0x11), Bytes(212, 0xFF)), Bytes(512, 0x11), true},
    // Erased bytes the record has erased too are no sign of a cut.
    {"ErasedInBoth", Joined(Bytes(300, 0x11), Bytes(212, 0xFF)),
     Joined(Bytes(300, 0x22), Bytes(212, 0xFF)), false},
    {"DifferentButWhole", Bytes(512, 0x22), Bytes(512, 0x11), false},
};

class CutShortTest : public ::testing::TestWithParam<CutShortCase> {};

TEST_P(CutShortTest, Judged) {
    const CutShortCase& tc = GetParam();
    EXPECT_EQ(TableCutShort(tc.flash.data(), tc.record.data(),
                            static_cast<std::uint32_t>(tc.flash.size())),
              tc.cutShort);
}

INSTANTIATE_TEST_SUITE_P(Cases, CutShortTest, ::testing::ValuesIn(kCutShort),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecoveryRecordText, RoundTripsAndRefusesWhatIsNotARecord) {
    RecoveryRecord r;
    r.location = {3, 0, 1};
    r.identity = {0xE1A5, 0xC512, 0xD3C0, 0xB7E4, {0xEF, 0x30, 0x11}, 131072};
    r.flashVersion = "123456_00_01_01";
    r.imageVersion = "None";
    r.customerConfig = Bytes(256, 0xA5);
    r.recordTable = Bytes(16, 0x00);
    const std::string text = EncodeRecoveryRecord(r);
    RecoveryRecord back;
    std::string problem;
    ASSERT_TRUE(DecodeRecoveryRecord(text, back, problem)) << problem;
    EXPECT_EQ(back.location, r.location);
    EXPECT_EQ(back.identity, r.identity);
    EXPECT_EQ(back.flashVersion, r.flashVersion);
    EXPECT_EQ(back.customerConfig, r.customerConfig);
    EXPECT_EQ(back.recordTable, r.recordTable);
    EXPECT_EQ(RecoveryRecordName({3, 0, 1}), "03-00-1.json");

    // The broken variants carry no CRC, as records of older versions, so that each is refused
    // for its own fault.
    nlohmann::ordered_json unsealed = nlohmann::ordered_json::parse(text);
    ASSERT_TRUE(unsealed.contains("crc32"));
    unsealed.erase("crc32");
    const std::string plain = unsealed.dump(2) + "\n";
    ASSERT_TRUE(DecodeRecoveryRecord(plain, back, problem)) << problem;
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string t = plain;
        const std::size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? t : t.replace(at, from.size(), to);
    };
    const std::vector<std::string> broken = {
        text.substr(0, text.size() / 2),                          // cut short
        replaced("\"formatVersion\": 1", "\"formatVersion\": 2"), // another format
        replaced("\"03:00.1\"", "\"03:00.9\""),                   // no such function
        replaced("\"0xE1A5\"", "\"E1A5\""),                       // not hex as written
        replaced("\"0x0300\"", "\"0x0301\""),                     // table at another place
        replaced("A5A5", "A5G5"),                                 // not hex
        replaced("\"EF 30 11\"", "\"EF 30\""),                    // short ID
        replaced("\"customerConfiguration\"", "\"other\""),       // unknown table
        "[]",
    };
    for (const std::string& t : broken) {
        RecoveryRecord ignored;
        EXPECT_FALSE(DecodeRecoveryRecord(t, ignored, problem)) << t.substr(0, 300);
    }
    // With its CRC, a changed byte anywhere but in the location is refused; the location may
    // be changed by hand for a board that moved.
    const auto sealedWith = [&](std::string_view from, std::string_view to) {
        std::string t = text;
        return t.replace(t.find(from), from.size(), to);
    };
    EXPECT_FALSE(DecodeRecoveryRecord(sealedWith("A5A5", "A5A4"), back, problem));
    EXPECT_EQ(problem, "its CRC-32 does not match its content");
    EXPECT_FALSE(DecodeRecoveryRecord(sealedWith("\"0xC512\"", "\"0xC513\""), back, problem));
    ASSERT_TRUE(DecodeRecoveryRecord(sealedWith("\"03:00.1\"", "\"05:00.1\""), back, problem))
        << problem;
    EXPECT_EQ(back.location, (PciLocation{5, 0, 1}));
    // More than a table holds.
    RecoveryRecord tooLong = r;
    tooLong.customerConfig = Bytes(257, 0);
    EXPECT_FALSE(DecodeRecoveryRecord(EncodeRecoveryRecord(tooLong), back, problem));
}

// A blank board beside a record of another board with the same IDs: where the scan found a
// controller at the record's location, the record is that controller's (with several jobs it
// is written while this slot runs), and the blank board is updated as if no record stood
// anywhere; where no controller is there now, the board may have moved and nothing is erased.
struct OtherRecordCase {
    const char* name;
    // What the scan is supposed to have found, as bus, device and function. The update relies on
    // this list to tell a moved board from a neighbour.
    std::vector<PciLocation> controllerLocations;
    StatusCode expected;
};

class OtherRecord : public ::testing::TestWithParam<OtherRecordCase> {};

TEST_P(OtherRecord, CountsAsABoardThatMovedOnlyWhereNoControllerIs) {
    RecoveryRig r(std::vector<std::uint8_t>(0x20000, 0xFF));
    RecoveryRecord other = r.RecordOf(ValidImage(1));
    other.location.bus = 4;
    const std::string otherName = RecoveryRecordName(other.location);
    r.store.records[otherName] = EncodeRecoveryRecord(other);
    r.context.controllerLocations = GetParam().controllerLocations;

    EXPECT_EQ(r.Update(ValidImage(9)), GetParam().expected);

    EXPECT_EQ(r.store.records.count(otherName), 1u);
    if (GetParam().expected == StatusCode::UpdatePass) {
        // The new firmware, with the tables the blank board had.
        EXPECT_EQ(Slice(r.Flash(), 0, kConfig), Slice(ValidImage(9), 0, kConfig));
        EXPECT_EQ(Slice(r.Flash(), kConfig, kConfigLength),
                  std::vector<std::uint8_t>(kConfigLength, 0xFF));
    } else {
        EXPECT_EQ(r.Flash(), std::vector<std::uint8_t>(0x20000, 0xFF));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtherRecord,
    ::testing::Values(
        OtherRecordCase{"ControllerThere", {{1, 0, 0}, {4, 0, 0}}, StatusCode::UpdatePass},
        OtherRecordCase{"NoControllerThere", {{1, 0, 0}}, StatusCode::UpdateFail}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel
