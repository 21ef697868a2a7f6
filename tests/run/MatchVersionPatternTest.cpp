#include "update/MatchVersionPattern.h"

#include <gtest/gtest.h>

#include <string>

namespace nimbrel {
namespace {

struct MatchCase {
    const char* pattern;
    const char* version;
    int expected;
};

class MatchVersionPatternTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchVersionPatternTest, GivesDocumentedResult) {
    const MatchCase& c = GetParam();
    EXPECT_EQ(MatchVersionPattern(c.pattern, c.version), c.expected)
        << "pattern " << c.pattern << " version " << c.version;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchVersionPatternTest,
    ::testing::Values(
        MatchCase{"12X4", "1234", 0}, MatchCase{"12X4", "12A4", 0},
        // The wildcard falls exactly at the version's end, which ends the pattern there.
        MatchCase{"12X4", "12", 0}, MatchCase{"12X4", "1", -2}, MatchCase{"12X4", "1244", 0},
        MatchCase{"12X4", "1235", -2}, MatchCase{"12X4", "12345", -2}, MatchCase{"12AX", "12", -2},
        MatchCase{"XX", "", 0}, MatchCase{"", "", 0}, MatchCase{"", "1", -2},
        MatchCase{"ABCDEF000102", "abcdef000102", 0}, MatchCase{"abcdef", "ABCDEF", 0},
        // Only the upper-case X is a wildcard.
        MatchCase{"12x4", "1234", -2}, MatchCase{"12x4", "12X4", 0},
        MatchCase{"1.0 /DBG 3", "1.0 /dbg 3", 0}, MatchCase{"X.X", "1.0", 0},
        MatchCase{"XXXXXXXXXXXX", "123456789ABC", 0},
        // 15 characters is still compared; 16 is refused on either side.
        MatchCase{"XXXXXXXXXXXXXXX", "123456789ABCDEF", 0},
        MatchCase{"XXXXXXXXXXXXXXXX", "123456789ABCDEF", -1},
        MatchCase{"XXXXXXXXXXXX", "123456789ABCDEF0", -1},
        MatchCase{"1234567890ABCDEF", "1234567890ABCDEF", -1},
        // Bytes above 0x7F are compared as they are.
        MatchCase{"\xC4\xE3", "\xC4\xE3", 0}, MatchCase{"\xE4", "\xC4", -2}));

TEST(MatchVersionPattern, WildcardNeverMatchesBeyondTheVersionEnd) {
    // The pattern keeps characters after the version's end unless an X sits exactly there.
    EXPECT_EQ(MatchVersionPattern("123X", "12"), -2);
    EXPECT_EQ(MatchVersionPattern("12XX", "12"), 0);
}

} // namespace
} // namespace nimbrel
