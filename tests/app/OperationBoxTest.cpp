/*
 * Checks how clicking one operation box changes the other boxes and the option bytes behind them.
 * A table gives the options before, the box clicked, and the expected boxes and options after; one
 * parameterised test runs each row on a fresh dialog. In these rows erase, register table and
 * update push each other out, and the two keep boxes are enabled exactly when the update box ends
 * up checked. Two plain tests cover the state with no operation and the device boxes.
 */
#include "DialogHarness.h"
#include "app/ControlIds.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrel::test {
namespace {

// Option bytes in the order erase, update, keep configuration, keep record table, register.
struct Ops {
    std::uint8_t erase = 0, update = 0, keepConfig = 0, keepRecord = 0, registerOnly = 0;
};

// Check and enable state of boxes 1002..1006.
struct Boxes {
    // The register box comes second here but last in Ops, which is easy to mix up when adding a
    // row.
    bool erase, registerOnly, update, keepConfig, keepRecord;
    // One flag serves both keep boxes, since they are enabled and disabled together.
    bool updateEnabled, keepEnabled;
};

// As an example, EraseOverUpdate starts from {0, 1, 1, 1, 0} and clicks erase: only the erase box
// stays checked, the keep boxes are disabled, and the options become {1, 0, 0, 0, 0}.
struct OpCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    Ops before;
    int click;
    Boxes boxes;
    Ops after;
};

class OperationBoxes : public ::testing::TestWithParam<OpCase> {};

TEST_P(OperationBoxes, FollowTheExclusionRules) {
    const OpCase& c = GetParam();
    DialogHarness h;
    CNimbrelDlg& dlg = h.Dialog();
    // A reference to the dialog's own options, not a copy: the lines below set its state directly,
    // and the checks after the click read the same object. Setting bytes this way also allows
    // pairs that the exclusion rules prevent, such as erase together with update.
    UpdateOptions& o = dlg.Options();
    o.eraseOnly = c.before.erase;
    o.updateFirmware = c.before.update;
    o.keepCustomerConfig = c.before.keepConfig;
    o.keepRecordTable = c.before.keepRecord;
    o.registerTableOnly = c.before.registerOnly;
    // The boxes as start-up shows these options.
    h.surface.SetChecked(kIdEraseOnly, o.eraseOnly == 1);
    h.surface.SetChecked(kIdRegisterTableOnly, o.registerTableOnly == 1);
    // Has to come after the option bytes are written, because the boxes are to reflect them before
    // the click.
    dlg.ShowFirmwareOptions();

    h.surface.Click(dlg, c.click);

    const auto& box = h.surface.controls;
    EXPECT_EQ(box.at(kIdEraseOnly).checked, c.boxes.erase);
    EXPECT_EQ(box.at(kIdRegisterTableOnly).checked, c.boxes.registerOnly);
    EXPECT_EQ(box.at(kIdUpdateFirmware).checked, c.boxes.update);
    EXPECT_EQ(box.at(kIdKeepCustomerConfig).checked, c.boxes.keepConfig);
    EXPECT_EQ(box.at(kIdKeepRecordTable).checked, c.boxes.keepRecord);
    // Expected enabled in each row, even with erase or register chosen: clicking it is how the
    // user switches straight back to an update.
    EXPECT_EQ(box.at(kIdUpdateFirmware).enabled, c.boxes.updateEnabled);
    EXPECT_EQ(box.at(kIdKeepCustomerConfig).enabled, c.boxes.keepEnabled);
    EXPECT_EQ(box.at(kIdKeepRecordTable).enabled, c.boxes.keepEnabled);
    EXPECT_EQ(o.eraseOnly, c.after.erase);
    EXPECT_EQ(o.updateFirmware, c.after.update);
    EXPECT_EQ(o.keepCustomerConfig, c.after.keepConfig);
    EXPECT_EQ(o.keepRecordTable, c.after.keepRecord);
    EXPECT_EQ(o.registerTableOnly, c.after.registerOnly);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Dialog, OperationBoxes, ::testing::Values(
    //     name                    before            click                  boxes: erase reg   upd    kCfg   kRec   updEn kEn    after
    OpCase{"UpdateOn",             {},               kIdUpdateFirmware,     {false, false, true,  false, false, true, true},  {0, 1, 0, 0, 0}},
    OpCase{"UpdateOff",            {0, 1, 1, 1, 0},  kIdUpdateFirmware,     {false, false, false, false, false, true, false}, {0, 0, 0, 0, 0}},
    OpCase{"UpdateOverErase",      {1, 0, 0, 0, 0},  kIdUpdateFirmware,     {false, false, true,  false, false, true, true},  {0, 1, 0, 0, 0}},
    OpCase{"UpdateOverRegister",   {0, 0, 0, 0, 1},  kIdUpdateFirmware,     {false, false, true,  false, false, true, true},  {0, 1, 0, 0, 0}},
    OpCase{"EraseOverUpdate",      {0, 1, 1, 1, 0},  kIdEraseOnly,          {true,  false, false, false, false, true, false}, {1, 0, 0, 0, 0}},
    OpCase{"EraseOff",             {1, 0, 0, 0, 0},  kIdEraseOnly,          {false, false, false, false, false, true, false}, {0, 0, 0, 0, 0}},
    // Unchecking erase leaves a hand-set update byte alone, with its box unchecked.
    OpCase{"EraseOffKeepsUpdate",  {1, 1, 0, 0, 0},  kIdEraseOnly,          {false, false, false, false, false, true, false}, {0, 1, 0, 0, 0}},
    OpCase{"EraseOverRegister",    {0, 0, 0, 0, 1},  kIdEraseOnly,          {true,  false, false, false, false, true, false}, {1, 0, 0, 0, 0}},
    OpCase{"RegisterOverUpdate",   {0, 1, 1, 0, 0},  kIdRegisterTableOnly,  {false, true,  false, false, false, true, false}, {0, 0, 0, 0, 1}},
    OpCase{"RegisterOverErase",    {1, 0, 0, 0, 0},  kIdRegisterTableOnly,  {false, true,  false, false, false, true, false}, {0, 0, 0, 0, 1}},
    OpCase{"RegisterOff",          {0, 0, 0, 0, 1},  kIdRegisterTableOnly,  {false, false, false, false, false, true, false}, {0, 0, 0, 0, 0}},
    OpCase{"KeepConfigOn",         {0, 1, 0, 0, 0},  kIdKeepCustomerConfig, {false, false, true,  true,  false, true, true},  {0, 1, 1, 0, 0}},
    OpCase{"KeepConfigOff",        {0, 1, 1, 1, 0},  kIdKeepCustomerConfig, {false, false, true,  false, true,  true, true},  {0, 1, 0, 1, 0}},
    OpCase{"KeepRecordOn",         {0, 1, 0, 0, 0},  kIdKeepRecordTable,    {false, false, true,  false, true,  true, true},  {0, 1, 0, 1, 0}}),
    [](const ::testing::TestParamInfo<OpCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(OperationBoxes, NoOperationCheckedIsAValidState) {
    // The first click checks erase and the second clears it. No other operation may step in as a
    // default, so the options must equal freshly constructed ones.
    DialogHarness h;
    CNimbrelDlg& dlg = h.Dialog();
    h.surface.Click(dlg, kIdEraseOnly);
    h.surface.Click(dlg, kIdEraseOnly);
    EXPECT_FALSE(h.surface.IsChecked(kIdEraseOnly));
    EXPECT_FALSE(h.surface.IsChecked(kIdRegisterTableOnly));
    EXPECT_FALSE(h.surface.IsChecked(kIdUpdateFirmware));
    EXPECT_EQ(dlg.Options(), UpdateOptions{});
}

TEST(DevBoxes, EachBoxSetsItsOwnSlotByte) {
    DialogHarness h;
    CNimbrelDlg& dlg = h.Dialog();
    // The clicks add up: after slot 2 the bytes 0 to 2 are 1 and the later ones 0. Checking the
    // whole range each time catches a box that sets a neighbour's byte or clears an earlier one.
    for (std::size_t slot = 0; slot < kDevBoxCount; ++slot) {
        h.surface.Click(dlg, DevBoxId(slot));
        for (std::size_t k = 0; k < kDevBoxCount; ++k) {
            EXPECT_EQ(dlg.Options().deviceSelected[k], k <= slot ? 1 : 0) << slot << " " << k;
        }
    }
    h.surface.Click(dlg, DevBoxId(9));
    EXPECT_EQ(dlg.Options().deviceSelected[9], 0);
    // The ids have a gap: slot 7 is 1015 but slot 8 is 1020. Ids therefore have to come from
    // DevBoxId, not from adding the slot to a base.
    EXPECT_EQ(DevBoxId(8), 1020);
    EXPECT_EQ(DevBoxId(7), 1015);
}

} // namespace
} // namespace nimbrel::test
