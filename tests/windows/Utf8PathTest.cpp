// Paths made from UTF-8 text reach the system with their non-ASCII characters intact.
#include "platform/Utf8Path.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>

namespace nimbrel {
namespace {

// One file name spelled twice. Both members must stand for the same characters, or the lookup by
// wide name misses the file made from the UTF-8 one.
struct NameCase {
    const char* utf8;
    const wchar_t* wide;
};

class Utf8PathTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(Utf8PathTest, FileGetsTheNameAndReadsBack) {
    test::TempDir dir;
    const std::string file = Utf8FromPath(dir.Path()) + "\\" + GetParam().utf8;
    {
        // The inner scope closes the stream, so the text is on disk before the file is looked up
        // and read.
        std::ofstream out(PathFromUtf8(file), std::ios::binary);
        out << "written";
    }
    // Built without PathFromUtf8: a name garbled there would be garbled alike in both paths and
    // still be found.
    const std::wstring wide = dir.Path().wstring() + L"\\" + GetParam().wide;
    EXPECT_NE(::GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);

    std::ifstream in(PathFromUtf8(file), std::ios::binary);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "written");
    EXPECT_EQ(Utf8FromPath(PathFromUtf8(file)), file);
}

// The UTF-8 bytes E9 97 9C encode U+95DC, and C3 A9 encode U+00E9.
INSTANTIATE_TEST_SUITE_P(Names, Utf8PathTest,
                         ::testing::Values(NameCase{"\xE9\x97\x9C-a.txt", L"\u95DC-a.txt"},
                                           NameCase{"r\xC3\xA9sum\xC3\xA9 1.ini",
                                                    L"r\u00E9sum\u00E9 1.ini"},
                                           NameCase{"plain.txt", L"plain.txt"}));

} // namespace
} // namespace nimbrel
