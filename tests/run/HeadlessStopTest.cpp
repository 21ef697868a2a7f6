// Headless, a stop that comes outside a run (during the scan, say) is never swallowed: it is
// said, and the program ends with 2 unless a fixed status stands ("/O" with its log written,
// "/L" without a version: 18). A stop before the "/O" log is written leaves no log.
#include "RunHarness.h"
#include "app/DeviceLog.h"
#include "platform/StopRequest.h"
#include "ui/text/Headless.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace nimbrel::test {
namespace {

struct OutsideStopCase {
    const char* name;
    const char* arguments;
    int exitStatus;
};

class StopOutsideARun : public ::testing::TestWithParam<OutsideStopCase> {};

TEST_P(StopOutsideARun, IsSaidAndEndsAsTheRulesSay) {
    const OutsideStopCase& c = GetParam();
    DialogHarness h(BenchOf({Controller("01:00.0")}), c.arguments);
    StopRequest stop;
    h.App().stop = &stop;
    // Asked for while start-up scans: nothing looks at it before the program ends.
    stop.Request();
    const int status = RunHeadless(h.App(), PromptAnswer::No, "nimbrelwin", false);

    EXPECT_EQ(status, c.exitStatus) << h.err.str();
    EXPECT_NE(h.err.str().find("nimbrelwin: stopped"), std::string::npos) << h.err.str();
    EXPECT_FALSE(std::filesystem::exists(h.dir.Path() / std::string(kDeviceLogFileName)));
}

INSTANTIATE_TEST_SUITE_P(Modes, StopOutsideARun,
                         ::testing::Values(OutsideStopCase{"Listing", "", 2},
                                           OutsideStopCase{"DeviceLogNotYetWritten", "/O", 2},
                                           OutsideStopCase{"VersionMissing", "/L", 18}),
                         [](const ::testing::TestParamInfo<OutsideStopCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace nimbrel::test
