// nimbrelwin on the machine itself, started without CAP_SYS_ADMIN: the load refuses before
// anything is opened, so no hardware is reached, and the reason is said at once, before the
// scan, and once.
#include "RunningTool.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

namespace nimbrel::test {
namespace {

constexpr int kCannotDrop = 77;

TEST(NoRights, TheLoadProblemIsSaidBeforeTheScanAndOnce) {
    ToolDir dir;
    // Without CAP_SYS_ADMIN in the bounding set the program cannot have it, root or not. When
    // the capability cannot be dropped the program is never started.
    RunningTool tool(dir, {"--headless"}, [] {
        if (::prctl(PR_CAPBSET_DROP, CAP_SYS_ADMIN, 0, 0, 0) != 0 ||
            ::prctl(PR_CAPBSET_READ, CAP_SYS_ADMIN, 0, 0, 0) != 0) {
            ::_exit(kCannotDrop);
        }
    });
    const ToolResult run = tool.Finish();
    if (run.exitStatus == kCannotDrop) {
        GTEST_SKIP() << "CAP_SYS_ADMIN cannot be dropped here";
    }
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    const std::string said = "nimbrelwin: no hardware access: PCI configuration space and "
                             "controller registers need administrator rights (CAP_SYS_ADMIN): "
                             "run as root\n";
    EXPECT_EQ(run.err.rfind(said, 0), 0U) << "first, before the scan notice:\n" << run.err;
    EXPECT_EQ(run.err.find(said, said.size()), std::string::npos) << "once:\n" << run.err;
    EXPECT_NE(run.err.find("[nimbreltool] Please wait until the tool finishes", said.size()),
              std::string::npos)
        << "the scan follows:\n"
        << run.err;
}

} // namespace
} // namespace nimbrel::test
