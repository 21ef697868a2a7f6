#include "app/TextCut.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(CutText, CutsAtTheLimit) {
    EXPECT_EQ(CutText("abcdef", 4), "abcd");
    EXPECT_EQ(CutText("abc", 4), "abc");
    EXPECT_EQ(CutText("", 4), "");
    EXPECT_EQ(CutText("abc", 0), "");
}

TEST(CutText, DropsAUtf8CharacterTheCutWouldSplit) {
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    EXPECT_EQ(CutText("ab" + euro + "c", 3), "ab");
    EXPECT_EQ(CutText("ab" + euro + "c", 4), "ab");
    EXPECT_EQ(CutText("ab" + euro + "c", 5), "ab" + euro);
    EXPECT_EQ(CutText("a\xC3\xA9", 2), "a");
    const std::string emoji = "\xF0\x9F\x98\x80"; // four bytes
    EXPECT_EQ(CutText(emoji + emoji, 7), emoji);
}

TEST(CutText, OtherEightBitTextIsCutExactly) {
    // Latin-1 bytes are not UTF-8 sequences: nothing more is dropped.
    EXPECT_EQ(CutText("ab\xE9\xE9\xE9", 4), "ab\xE9\xE9");
    EXPECT_EQ(CutText("\x80\x80\x80\x80\x80", 3), "\x80\x80\x80");
    // A lead byte followed by a non-continuation byte is no sequence either.
    EXPECT_EQ(CutText("a\xE2"
                      "bc",
                      2),
              "a\xE2");
}

} // namespace
} // namespace nimbrel
