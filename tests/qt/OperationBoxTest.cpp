// Clicking the operation boxes in the window: check and enable states and the options.
#include "QtHarness.h"

#include <gtest/gtest.h>

#include <ostream>

#include <vector>

namespace nimbrel::test {
namespace {

struct BoxCase {
    const char* name;
    // The ids are clicked in this order from the start-up state, in which no box is checked, as
    // the case "Nothing" confirms.
    std::vector<int> clicks;
    // Checked: 1002, 1003, 1004, 1005, 1006; enabled: 1005, 1006.
    std::array<bool, 5> checked;
    std::array<bool, 2> enabled;
    std::uint8_t eraseOnly, registerTableOnly, updateFirmware, keepCustomerConfig, keepRecordTable;
};

// googletest finds this by argument-dependent lookup and prints the case name in failures instead
// of the raw bytes of the struct.
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

class OperationBoxes : public ::testing::TestWithParam<BoxCase> {};

TEST_P(OperationBoxes, ClicksGiveTheRuleStates) {
    const BoxCase& c = GetParam();
    QtHarness h;
    h.StartUp();
    // Click handles pending events before it returns, so each click meets the check and enable
    // states left by the one before it.
    for (int id : c.clicks) {
        h.Click(id);
    }
    const int ids[5] = {kIdEraseOnly, kIdRegisterTableOnly, kIdUpdateFirmware,
                        kIdKeepCustomerConfig, kIdKeepRecordTable};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(h.Box(ids[i])->isChecked(), c.checked[static_cast<std::size_t>(i)]) << ids[i];
    }
    EXPECT_EQ(h.Box(kIdKeepCustomerConfig)->isEnabled(), c.enabled[0]);
    EXPECT_EQ(h.Box(kIdKeepRecordTable)->isEnabled(), c.enabled[1]);
    // The three operation boxes replace one another when clicked but are never disabled; only the
    // two keep boxes change their enabled state.
    EXPECT_TRUE(h.Box(kIdEraseOnly)->isEnabled());
    EXPECT_TRUE(h.Box(kIdRegisterTableOnly)->isEnabled());
    EXPECT_TRUE(h.Box(kIdUpdateFirmware)->isEnabled());
    const UpdateOptions& o = h.Dialog().Options();
    EXPECT_EQ(o.eraseOnly, c.eraseOnly);
    EXPECT_EQ(o.registerTableOnly, c.registerTableOnly);
    EXPECT_EQ(o.updateFirmware, c.updateFirmware);
    EXPECT_EQ(o.keepCustomerConfig, c.keepCustomerConfig);
    EXPECT_EQ(o.keepRecordTable, c.keepRecordTable);
}

// Short aliases keep the click lists of the table below readable.
constexpr int E = kIdEraseOnly, R = kIdRegisterTableOnly, U = kIdUpdateFirmware,
              C = kIdKeepCustomerConfig, T = kIdKeepRecordTable;

// For {U, C, T, U} the first three clicks check all three boxes. The last one unchecks the update,
// which also clears and disables both keep boxes, so every expected value is 0. The case names
// become part of the test names, so they must be unique and contain only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, OperationBoxes,
    ::testing::Values(
        BoxCase{"Nothing", {}, {0, 0, 0, 0, 0}, {0, 0}, 0, 0, 0, 0, 0},
        BoxCase{"UpdateEnablesKeepBoxes", {U}, {0, 0, 1, 0, 0}, {1, 1}, 0, 0, 1, 0, 0},
        BoxCase{"KeepBoxesSetTheirOptions", {U, C, T}, {0, 0, 1, 1, 1}, {1, 1}, 0, 0, 1, 1, 1},
        BoxCase{"UncheckingUpdateClearsKeepBoxes",
                {U, C, T, U},
                {0, 0, 0, 0, 0},
                {0, 0},
                0,
                0,
                0,
                0,
                0},
        BoxCase{"EraseReplacesUpdate", {U, C, E}, {1, 0, 0, 0, 0}, {0, 0}, 1, 0, 0, 0, 0},
        BoxCase{"RegisterTableReplacesUpdate", {U, T, R}, {0, 1, 0, 0, 0}, {0, 0}, 0, 1, 0, 0, 0},
        BoxCase{"EraseTwiceLeavesNothingChecked", {E, E}, {0, 0, 0, 0, 0}, {0, 0}, 0, 0, 0, 0, 0},
        BoxCase{"RegisterTableReplacesErase", {E, R}, {0, 1, 0, 0, 0}, {0, 0}, 0, 1, 0, 0, 0},
        BoxCase{"UpdateReplacesRegisterTable", {R, U}, {0, 0, 1, 0, 0}, {1, 1}, 0, 0, 1, 0, 0},
        BoxCase{"KeepBoxUncheckedAgain", {U, C, C}, {0, 0, 1, 0, 0}, {1, 1}, 0, 0, 1, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel::test
