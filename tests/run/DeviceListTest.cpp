// The device list: columns, row texts, coloured cells, the Dev boxes, run locking, Rescan.
#include "RunHarness.h"
#include "app/ControlIds.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace nimbrel::test {
namespace {

// Checks the list as OnInitDialog leaves it, on a bench without controllers; the columns do not
// depend on what is found.
TEST(DeviceList, ColumnsAndStylesAreSetUp) {
    DialogHarness h;
    h.Dialog().OnInitDialog();
    CListCtrlEx& list = h.surface.list;
    const std::array<std::pair<const char*, int>, 8> expected{{{"H#", 50},
                                                               {"Bus", 40},
                                                               {"Dev", 40},
                                                               {"Fun", 40},
                                                               {"FW ver.", 150},
                                                               {"SPI Name", 150},
                                                               {"Capacity", 70},
                                                               {"Status", 255}}};
    // Has to hold before the loop, which indexes the expected table and the model with the same
    // number.
    ASSERT_EQ(list.ColumnCountInModel(), 8);
    for (int i = 0; i < 8; ++i) {
        const ListColumn* column = list.GetColumn(i);
        ASSERT_NE(column, nullptr);
        EXPECT_EQ(column->header, expected[static_cast<std::size_t>(i)].first);
        EXPECT_EQ(column->width, expected[static_cast<std::size_t>(i)].second);
        EXPECT_EQ(column->format, LVCFMT_CENTER);
    }
    // Compared under a mask, so further style bits may be set without failing the test.
    const std::uint32_t wanted = LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_FLATSB;
    EXPECT_EQ(list.GetExtendedStyle() & wanted, wanted);
}

// An empty bench still gives one row. Columns 1 to 3 (bus, device, function) say "na" and columns
// 4 to 7 say "None", all in the neutral colours, while column 0 is checked for its text alone.
TEST(DeviceList, NoControllerGivesTheOneRowForm) {
    DialogHarness h;
    h.Dialog().OnInitDialog();
    CListCtrlEx& list = h.surface.list;
    ASSERT_EQ(list.GetItemCount(), 1);
    EXPECT_EQ(CellAt(list, 0, 0).text, "0");
    for (int column = 1; column <= 3; ++column) {
        EXPECT_EQ(CellAt(list, 0, column), Neutral("na")) << column;
    }
    for (int column = 4; column <= 7; ++column) {
        EXPECT_EQ(CellAt(list, 0, column), Neutral("None")) << column;
    }
    // The row also has its data record, which must be there before its value can be read.
    ASSERT_NE(list.GetItemDataRecord(0), nullptr);
    EXPECT_EQ(list.GetItemDataRecord(0)->userValue, 0u);
}

TEST(DeviceList, RowsShowLocationVersionAndPart) {
    // The second controller is function 1 of a device whose function 0 is another vendor's
    // multi-function device. It must be found behind that, and function 0 must not get a row, so
    // three devices give two rows.
    DialogHarness h(BenchOf({Controller("1a:00.0", R"("configVersion":"AB CD EF 01 02 03 00 00")"),
                             R"({"location":"82:03.0","vendorId":"0x8086","deviceId":"0xA102",)"
                             R"("multiFunction":true})",
                             Controller("82:03.1")}));
    h.Dialog().OnInitDialog();
    CListCtrlEx& list = h.surface.list;
    ASSERT_EQ(list.GetItemCount(), 2);
    // The bus is shown in decimal (hex 1a is 26, hex 82 is 130), device and function with two
    // digits. Of the version bytes AB CD EF 01 02 03 00 00 the first six appear, grouped as
    // ABCDEF-0102-03.
    const std::array<const char*, 8> row0{"0",         "26",      "00", "00", "ABCDEF-0102-03",
                                          "MX25L512E", "  64 kb", ""};
    // No configVersion was given for this controller, so its version shows as zeros in the same
    // grouping.
    const std::array<const char*, 8> row1{"1",         "130",     "03", "01", "000000-0000-00",
                                          "MX25L512E", "  64 kb", ""};
    for (int column = 0; column < 8; ++column) {
        EXPECT_EQ(list.GetItemText(0, column), row0[static_cast<std::size_t>(column)]) << column;
        EXPECT_EQ(list.GetItemText(1, column), row1[static_cast<std::size_t>(column)]) << column;
    }
    // Columns 1 to 6 carry the neutral colours; the Status column is left alone.
    EXPECT_EQ(CellAt(list, 1, 6), Neutral("  64 kb"));
    // No cell record means no colour was set. The same goes for column 0, so the neutral colouring
    // starts at column 1.
    EXPECT_EQ(list.FindCellInfo(1, kStatus), nullptr);
    EXPECT_EQ(list.FindCellInfo(1, 0), nullptr);
    EXPECT_EQ(list.ItemDataCount(), 2u);
}

// One writer of a cell and the colour it must leave.
struct CellWriterCase {
    const char* name;
    // A plain function pointer, which works because the lambdas in the cases capture nothing.
    void (*write)(CNimbrelDlg&, int row, std::string_view text);
    ColorRef background;
};

class CellWriters : public ::testing::TestWithParam<CellWriterCase> {};

// Runs the same checks on the three writers, which must differ in the background colour and in
// nothing else seen here.
TEST_P(CellWriters, CutTextAndColourOnlyInsideTheList) {
    const CellWriterCase& c = GetParam();
    DialogHarness h(BenchOf({Controller("01:00.0")}));
    h.Dialog().OnInitDialog();
    CListCtrlEx& list = h.surface.list;

    // Longer than a cell takes: of 130 characters the first 126 are kept and the rest is cut
    // without an error.
    const std::string longText(130, 'x');
    c.write(h.Dialog(), 0, longText);
    EXPECT_EQ(CellAt(list, 0, kStatus),
              (Cell{std::string(126, 'x'), c.background, kCellTextColour}));

    // A row outside the list: no record is made and nothing lands anywhere.
    const std::size_t cellsBefore = list.GetItemDataRecord(0)->cells.size();
    // The list has the single row 0, so 1 is just past the end and -1 just before the start.
    c.write(h.Dialog(), 1, "outside");
    c.write(h.Dialog(), -1, "outside");
    EXPECT_EQ(list.GetItemCount(), 1);
    // The refused writes must not leave a record on the existing row either.
    EXPECT_EQ(list.GetItemDataRecord(0)->cells.size(), cellsBefore);
    EXPECT_EQ(list.FindCellInfo(1, kStatus), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, CellWriters,
    ::testing::Values(
        CellWriterCase{
            "Neutral",
            [](CNimbrelDlg& d, int row, std::string_view t) { d.SetCellText(row, kStatus, t); },
            kNeutralCellColour},
        CellWriterCase{"Pass",
                       [](CNimbrelDlg& d, int row, std::string_view t) { d.SetStatusPass(row, t); },
                       kPassCellColour},
        CellWriterCase{"Fail",
                       [](CNimbrelDlg& d, int row, std::string_view t) { d.SetStatusFail(row, t); },
                       kFailCellColour}),
    [](const auto& info) { return std::string(info.param.name); });

// Columns run from 0 to 7, so 8 and -1 are the nearest values outside.
TEST(DeviceList, SetCellTextBeyondTheColumnsMakesNoRecord) {
    DialogHarness h(BenchOf({Controller("01:00.0")}));
    h.Dialog().OnInitDialog();
    CListCtrlEx& list = h.surface.list;
    const std::size_t cellsBefore = list.GetItemDataRecord(0)->cells.size();
    h.Dialog().SetCellText(0, 8, "x");
    h.Dialog().SetCellText(0, -1, "x");
    EXPECT_EQ(list.GetItemDataRecord(0)->cells.size(), cellsBefore);
    // A later write recolours the same record instead of adding one.
    h.Dialog().SetStatusFail(0, "first");
    h.Dialog().SetCellText(0, kStatus, "second");
    EXPECT_EQ(CellAt(list, 0, kStatus), Neutral("second"));
    // Two writes to the Status column add one record in total; the second changed the text and
    // colour of the first.
    EXPECT_EQ(list.GetItemDataRecord(0)->cells.size(), cellsBefore + 1);
}

// Slots 0 and 1 hold controllers, slot 2 holds one on bus 0, the rest are empty. The
// selection bytes going in are 2, 0, 1, 2 (as a hand-edited file can leave them), then 1s.
struct SelectionCase {
    const char* name;
    SelectionMode mode;
    std::array<std::uint8_t, 4> bytes; // slots 0..3 afterwards
    std::uint8_t rest;                 // slots 4..15 afterwards
    bool occupiedBoxesOn;
};

class Selection : public ::testing::TestWithParam<SelectionCase> {};

// Sets up a table and selection bytes that a scan would not give by itself, applies one mode, then
// checks all sixteen bytes and Dev boxes.
TEST_P(Selection, BytesAndBoxesFollowTheMode) {
    const SelectionCase& c = GetParam();
    DialogHarness h(BenchOf({Controller("00:05.0"), Controller("01:00.0"), Controller("02:00.0")}));
    h.Dialog().OnInitDialog();
    ASSERT_EQ(h.Dialog().Session().controllers().count, 3);
    // Confirms where the scan put the bus-0 controller, because the swap below relies on slot 0.
    ASSERT_EQ(h.Dialog().Session().controllers().slots[0].bus, 0);
    // Put the bus-0 controller in slot 2, as if the scan had found it there.
    ControllerTable moved = h.Dialog().Session().controllers();
    // Afterwards slot 0 holds 02:00.0, slot 1 still 01:00.0 and slot 2 the controller at 00:05.0.
    std::swap(moved.slots[0], moved.slots[2]);
    h.Dialog().Session().TakeTable(moved);

    // A reference into the dialog's options, so the bytes set here go into the sync and the
    // results are read back through it.
    auto& selected = h.Dialog().Options().deviceSelected;
    selected.fill(1);
    selected[0] = 2;
    selected[1] = 0;
    selected[2] = 1;
    selected[3] = 2;
    h.Dialog().SyncDeviceSelection(c.mode);

    for (std::size_t slot = 0; slot < 16; ++slot) {
        const std::uint8_t want = slot < 4 ? c.bytes[slot] : c.rest;
        EXPECT_EQ(selected[slot], want) << "slot " << slot;
        // Slot 2 is left out although a controller sits there: one on bus 0 counts as an empty
        // slot. Slot 3's byte stays 2 in two of the modes, yet its box is off, so a box follows
        // the slot and not just the byte.
        const bool on = c.occupiedBoxesOn && slot < 2;
        EXPECT_EQ(h.surface.IsChecked(DevBoxId(slot)), on) << "slot " << slot;
        EXPECT_EQ(h.surface.IsEnabled(DevBoxId(slot)), on) << "slot " << slot;
    }
}

// With SelectPresent the bytes 2, 0, 1, 2 become 2, 1, 0, 2: slot 0 keeps its 2, slot 1 is
// selected, slot 2 is cleared as empty and slot 3 keeps its 2. Clear sets all bytes to 0, whatever
// they were.
INSTANTIATE_TEST_SUITE_P(
    Modes, Selection,
    ::testing::Values(
        // Occupied: 0 becomes 1, anything else stays; empty: 1 becomes 0, anything else stays.
        SelectionCase{"SelectPresent", SelectionMode::SelectPresent, {2, 1, 0, 2}, 0, true},
        SelectionCase{"Clear", SelectionMode::Clear, {0, 0, 0, 0}, 0, false},
        // Occupied become 1; empty keep theirs.
        SelectionCase{"SelectAll", SelectionMode::SelectAll, {1, 1, 1, 2}, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Goes through the button clicks instead of calling the sync directly. Clear also disables the
// boxes, so Select all has to enable them again as well as check them.
TEST(DeviceList, ClearThenSelectAllEnablesExactlyTheOccupiedBoxes) {
    DialogHarness h(BenchOf({Controller("01:00.0"), Controller("02:00.0")}));
    h.Dialog().OnInitDialog();
    h.surface.Click(h.Dialog(), kIdClear);
    for (std::size_t slot = 0; slot < 16; ++slot) {
        EXPECT_FALSE(h.surface.IsEnabled(DevBoxId(slot)));
    }
    h.surface.Click(h.Dialog(), kIdSelectAll);
    for (std::size_t slot = 0; slot < 16; ++slot) {
        EXPECT_EQ(h.surface.IsEnabled(DevBoxId(slot)), slot < 2) << slot;
        EXPECT_EQ(h.surface.IsChecked(DevBoxId(slot)), slot < 2) << slot;
    }
}

// The controls a run switches off, apart from the Dev boxes, which the tests check separately by
// slot.
constexpr std::array<int, 14> kLocked{kIdFwBrowser,       kIdFwPath,
                                      kIdEraseOnly,       kIdRegisterTableOnly,
                                      kIdUpdateFirmware,  kIdKeepCustomerConfig,
                                      kIdKeepRecordTable, kIdRescan,
                                      kIdStart,           kIdOk,
                                      kIdCancel,          kIdCheckFw,
                                      kIdClear,           kIdSelectAll};
// Must stay enabled while a run has the others locked.
constexpr std::array<int, 4> kUntouched{kIdDeviceList, kIdProgress, kIdDisablePM, kIdEnablePM};

TEST(RunControls, OffLocksEverythingButListProgressAndPowerButtons) {
    DialogHarness h(BenchOf({Controller("01:00.0")}));
    h.Dialog().OnInitDialog();
    h.Dialog().SetRunControlsEnabled(false);
    for (int id : kLocked) {
        EXPECT_FALSE(h.surface.IsEnabled(id)) << id;
    }
    for (std::size_t slot = 0; slot < 16; ++slot) {
        EXPECT_FALSE(h.surface.IsEnabled(DevBoxId(slot))) << slot;
    }
    for (int id : kUntouched) {
        EXPECT_TRUE(h.surface.IsEnabled(id)) << id;
    }
}

// The first three bytes go in as options; the rest is what the boxes and the two keep bytes must
// be afterwards. The numbers 1004, 1005 and 1006 stand for the update, keep-config and keep-record
// boxes, as the checks below pair them.
struct FirmwareGroupCase {
    std::uint8_t update, keepConfig, keepRecord;
    bool checked1004, checked1005, checked1006, keepBoxesEnabled;
    std::uint8_t keepConfigAfter, keepRecordAfter;
};

class RunControlsOn : public ::testing::TestWithParam<FirmwareGroupCase> {};

// The option bytes are changed while the controls are locked, so the boxes can get their new state
// only from the call that unlocks them.
TEST_P(RunControlsOn, RestoresTheFirmwareOptionGroup) {
    const FirmwareGroupCase& c = GetParam();
    DialogHarness h(BenchOf({Controller("01:00.0")}));
    h.Dialog().OnInitDialog();
    h.Dialog().SetRunControlsEnabled(false);
    UpdateOptions& o = h.Dialog().Options();
    o.updateFirmware = c.update;
    o.keepCustomerConfig = c.keepConfig;
    o.keepRecordTable = c.keepRecord;
    h.Dialog().SetRunControlsEnabled(true);

    for (int id : kLocked) {
        // These two depend on the update option and are checked on their own below.
        if (id != kIdKeepCustomerConfig && id != kIdKeepRecordTable) {
            EXPECT_TRUE(h.surface.IsEnabled(id)) << id;
        }
    }
    EXPECT_EQ(h.surface.IsChecked(kIdUpdateFirmware), c.checked1004);
    EXPECT_EQ(h.surface.IsChecked(kIdKeepCustomerConfig), c.checked1005);
    EXPECT_EQ(h.surface.IsChecked(kIdKeepRecordTable), c.checked1006);
    EXPECT_EQ(h.surface.IsEnabled(kIdKeepCustomerConfig), c.keepBoxesEnabled);
    EXPECT_EQ(h.surface.IsEnabled(kIdKeepRecordTable), c.keepBoxesEnabled);
    EXPECT_EQ(o.keepCustomerConfig, c.keepConfigAfter);
    EXPECT_EQ(o.keepRecordTable, c.keepRecordAfter);
    // The Dev boxes wait for the selection refresh.
    EXPECT_FALSE(h.surface.IsEnabled(DevBoxId(0)));
}

// The update byte counts as on only when it is exactly 1. A 2 is treated like 0: the box is
// unchecked, the keep boxes are disabled and both keep bytes are set to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunControlsOn,
    ::testing::Values(FirmwareGroupCase{1, 1, 0, true, true, false, true, 1, 0},
                      FirmwareGroupCase{1, 0, 1, true, false, true, true, 0, 1},
                      // Keep bytes without the update are cleared.
                      FirmwareGroupCase{0, 1, 1, false, false, false, false, 0, 0},
                      FirmwareGroupCase{2, 1, 1, false, false, false, false, 0, 0}));

TEST(Rescan, RebuildsTheListAndClearsEarlierResults) {
    DialogHarness h(BenchOf({Controller("01:00.0"), Controller("02:00.0")}));
    h.Dialog().OnInitDialog();
    // An earlier run left results and a selection the operator cleared.
    h.Dialog().OnStart();
    // Shows that there is a Status text to clear; without it the check for an empty cell after the
    // rescan would prove nothing.
    ASSERT_EQ(CellAt(h.surface.list, 0, kStatus).text, "No operations.");
    // Puts a failure into slot 1 by hand, so the check of the slot codes below has something other
    // than NoOperation to see reset.
    h.Dialog().Session().TakeResult(UncountedResult(1, StatusCode::UpdateFail));
    h.surface.Click(h.Dialog(), kIdClear);
    // Changed in memory alone, so finding it in the settings file later proves that the rescan
    // saved it.
    h.Dialog().Options().firmwarePath = "kept.bin";
    // Drops the earlier progress positions, so the list compared below is the rescan's own.
    h.surface.log.clear();

    h.surface.Click(h.Dialog(), kIdRescan);

    CListCtrlEx& list = h.surface.list;
    ASSERT_EQ(list.GetItemCount(), 2);
    EXPECT_EQ(list.ItemDataCount(), 2u);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(list.GetItemText(row, kStatus), "") << row;
        // The colour record has to go along with the text, or a new row would show the colour of
        // an old result.
        EXPECT_EQ(list.FindCellInfo(row, kStatus), nullptr) << row;
        EXPECT_EQ(list.GetItemText(row, 5), "MX25L512E") << row;
    }
    for (StatusCode code : h.Dialog().Session().slotStatus()) {
        EXPECT_EQ(code, StatusCode::NoOperation);
    }
    // Four positions for a range of 0 to 3: the bar starts at 0 and moves one step at a time up to
    // its end.
    EXPECT_EQ(ProgressPositions(h.surface), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(h.surface.progressLow, 0);
    EXPECT_EQ(h.surface.progressHigh, 3);
    EXPECT_EQ(h.surface.progressColor, kProgressColour);
    // The present controllers are selected again, the controls unlocked.
    EXPECT_EQ(h.Dialog().Options().deviceSelected[0], 1);
    EXPECT_EQ(h.Dialog().Options().deviceSelected[1], 1);
    EXPECT_TRUE(h.surface.IsChecked(DevBoxId(1)));
    EXPECT_TRUE(h.surface.IsEnabled(kIdStart));
    // The options were saved before the scan, with the selection as it stood then.
    UpdateOptions saved;
    ASSERT_TRUE(LoadSettings(h.Dialog().SettingsPath(), saved));
    EXPECT_EQ(saved.firmwarePath, "kept.bin");
    // Still 0 in the file while the byte in memory is already 1: the save came before the present
    // controllers were selected again.
    EXPECT_EQ(saved.deviceSelected[0], 0);
}

TEST(Rescan, FindsWhatChangedOnTheBus) {
    DialogHarness h(BenchOf({Controller("01:00.0")}));
    h.Dialog().OnInitDialog();
    // Loaded after the first scan, so the table still says "None" until the bus is scanned again.
    LoadFlash(*h.Bench(), 0, Image(7, 1));
    ASSERT_EQ(h.Dialog().Session().controllers().slots[0].flashVersionText, "None");
    h.Dialog().OnRescan();
    EXPECT_EQ(h.Dialog().Session().controllers().slots[0].flashVersionText, "123456_00_01_07");
    // Neither scan may leave a mapping open or a grant request pending, or repeated rescans would
    // pile them up.
    EXPECT_EQ(h.Bench()->OpenMappings(), 0u);
    EXPECT_EQ(h.Bench()->OutstandingGrantRequests(), 0u);
}

} // namespace
} // namespace nimbrel::test
