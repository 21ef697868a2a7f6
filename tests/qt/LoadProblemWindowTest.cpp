// The window on a machine that gives this process no hardware access (not root): the operator
// is told why in a box once the window shows, never in the unattended or hidden runs; standard
// error is the program's own business and says nothing more here.
#include "QtHarness.h"
#include "linux/LockdownMachine.h"
#include "ui/qt/RunNimbrelWindow.h"

#include <gtest/gtest.h>

namespace nimbrel::test {
namespace {

constexpr std::uint64_t kNoSysAdmin = kAllCaps & ~(1ULL << 21);

struct LoadCase {
    const char* name;
    const char* arguments;
    int boxes; // load-problem boxes the operator sees
};

class LoadProblemWindow : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadProblemWindow, TheOperatorIsToldOnceInABoxUnlessTheRunIsUnattendedOrHidden) {
    const LoadCase& c = GetParam();
    LockdownMachine m;
    AppContext& app = m.Context(c.arguments, kNoSysAdmin);
    ScriptedPrompter prompter;
    std::size_t boxesWhenShown = 0;
    qt::RunNimbrelWindow(app, &prompter, [&](qt::CNimbrelDlgWindow& window, CNimbrelDlg& dialog) {
        boxesWhenShown = prompter.messages.size();
        // A rescan meets the same refusal: nothing more is said.
        window.RunCommand([&] { dialog.OnRescan(); });
        window.reject();
    });
    std::vector<PromptRecord> loadBoxes;
    for (const PromptRecord& box : prompter.messages) {
        if (box.text.find("No hardware access") != std::string::npos) {
            loadBoxes.push_back(box);
        }
    }
    ASSERT_EQ(static_cast<int>(loadBoxes.size()), c.boxes);
    if (c.boxes > 0) {
        EXPECT_EQ(boxesWhenShown, 1U) << "before the operator acts";
        const PromptRecord& box = loadBoxes.front();
        EXPECT_EQ(box.text, "No hardware access: PCI configuration space and controller registers "
                            "need administrator rights (CAP_SYS_ADMIN): run as root.\r\nNo "
                            "controller can be found until this is mended.");
        EXPECT_EQ(box.buttons, PromptButtons::Ok);
        EXPECT_EQ(box.icon, PromptIcon::Error);
    }
    EXPECT_EQ(m.WritesTried(), 0);
}

INSTANTIATE_TEST_SUITE_P(Switches, LoadProblemWindow,
                         ::testing::Values(LoadCase{"Operator", "", 1}, LoadCase{"Silent", "/S", 0},
                                           LoadCase{"Auto", "/A", 0},
                                           LoadCase{"DeviceLog", "/O", 0},
                                           LoadCase{"PowerSwitch", "/P", 0}),
                         [](const ::testing::TestParamInfo<LoadCase>& info) {
                             return std::string(info.param.name);
                         });

// With the rights there, no such box.
TEST(LoadProblemWindow, NoBoxWhenTheLoadGivesAccess) {
    LockdownMachine m;
    AppContext& app = m.Context("");
    ScriptedPrompter prompter;
    qt::RunNimbrelWindow(app, &prompter,
                         [&](qt::CNimbrelDlgWindow& window, CNimbrelDlg&) { window.reject(); });
    for (const PromptRecord& box : prompter.messages) {
        EXPECT_EQ(box.text.find("No hardware access"), std::string::npos) << box.text;
    }
}

} // namespace
} // namespace nimbrel::test
