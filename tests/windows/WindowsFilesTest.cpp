// The Windows file backends: durable replace, write-through log file and regular-file reading,
// on names with non-ASCII characters.
#include "platform/DurableFiles.h"
#include "platform/RegularFile.h"
#include "platform/SystemCodePage.h"
#include "platform/Utf8Path.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

const std::string kName = "\xE8\xA8\xAD\xE5\xAE\x9A orvikupd.ini"; // 設定 orvikupd.ini

std::vector<std::string> Names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(Utf8FromPath(entry.path().filename()));
    }
    return names;
}

TEST(WindowsFilesTest, ReplaceWritesExactlyTheBytesAndLeavesNothingBeside) {
    test::TempDir dir;
    const std::string path = Utf8FromPath(dir.Path()) + "\\" + kName;
    for (const std::string bytes : {"first\r\nlonger contents\r\n", "second\r\n"}) {
        ASSERT_TRUE(ReplaceFileDurably(path, bytes));
        EXPECT_EQ(test::ReadText(PathFromUtf8(path)), bytes);
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{kName});
    }
}

// A name that is not valid UTF-8 (bytes from a settings file in another code page) is taken
// with U+FFFD in place of the bad bytes: a file that is not there, or one of that name.
TEST(WindowsFilesTest, InvalidUtf8NamesAreReplacedNotThrown) {
    test::TempDir dir;
    const std::string folder = Utf8FromPath(dir.Path()) + "\\";
    std::vector<std::uint8_t> data;
    EXPECT_EQ(ReadRegularFile(folder + "fw\xFF\xFE.bin", 1024, data), FileReadResult::NotReadable);
    EXPECT_TRUE(ReplaceFileDurably(folder + "bad\xC3.ini", "x"));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"bad\xEF\xBF\xBD.ini"});
}

TEST(WindowsFilesTest, ReplaceRefusesADirectoryAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.Path() / PathFromUtf8(kName));
    EXPECT_FALSE(ReplaceFileDurably(Utf8FromPath(dir.Path() / PathFromUtf8(kName)), "x"));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{kName});
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / PathFromUtf8(kName)));
}

TEST(WindowsFilesTest, DurableFileStartsEmptyAndKeepsEveryPiece) {
    test::TempDir dir;
    const std::filesystem::path file = dir.Path() / PathFromUtf8(kName);
    test::WriteText(file, "an old log with more lines than now\r\n\r\n\r\n");
    {
        const auto log = CreateDurableFile(Utf8FromPath(file));
        ASSERT_NE(log, nullptr);
        EXPECT_TRUE(log->Append("0:ABCDEF010203[0a:00.00]\r\n"));
        // Each piece is in the file before the next is written.
        EXPECT_EQ(test::ReadText(file), "0:ABCDEF010203[0a:00.00]\r\n");
        EXPECT_TRUE(log->Append("1:000000000000[1a:1f.07]\r\n"));
    }
    EXPECT_EQ(test::ReadText(file), "0:ABCDEF010203[0a:00.00]\r\n1:000000000000[1a:1f.07]\r\n");
}

TEST(WindowsFilesTest, DurableFileLeavesADirectoryAlone) {
    test::TempDir dir;
    std::filesystem::create_directory(dir.Path() / "VeskVersion.txt");
    EXPECT_EQ(CreateDurableFile(Utf8FromPath(dir.Path() / "VeskVersion.txt")), nullptr);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "VeskVersion.txt"));
}

TEST(WindowsFilesTest, ReadsOnlyRegularFilesWithinTheLimit) {
    test::TempDir dir;
    const std::filesystem::path file = dir.Path() / PathFromUtf8(kName);
    test::WriteText(file, "12345678");
    std::vector<std::uint8_t> data;
    EXPECT_EQ(ReadRegularFile(Utf8FromPath(file), 8, data), FileReadResult::Read);
    EXPECT_EQ(std::string(data.begin(), data.end()), "12345678");
    EXPECT_EQ(ReadRegularFile(Utf8FromPath(file), 7, data), FileReadResult::TooLarge);

    const struct {
        std::string path;
    } notReadable[] = {
        {Utf8FromPath(dir.Path())}, {Utf8FromPath(dir.Path() / "missing")}, {"NUL"}, {""}};
    for (const auto& c : notReadable) {
        EXPECT_EQ(ReadRegularFile(c.path, 1024, data), FileReadResult::NotReadable) << c.path;
    }
}

TEST(WindowsFilesTest, SettingsTextIsInTheSystemCodePage) {
    const std::string ascii = "load_fw=C:\\fw\\orvik.bin\r\n";
    EXPECT_EQ(SystemCodePageFromUtf8(ascii), ascii);
    EXPECT_EQ(Utf8FromSystemCodePage(ascii), ascii);
    // A character the code page holds is stored as that page's byte and read back.
    const std::string utf8 = "load_fw=\xC3\xA9.bin"; // U+00E9
    const UINT codePage = ::GetACP();
    ASSERT_TRUE(codePage == 1252 || codePage == CP_UTF8) << "test written for 1252 and UTF-8";
    EXPECT_EQ(SystemCodePageFromUtf8(utf8), codePage == 1252 ? "load_fw=\xE9.bin" : utf8);
    EXPECT_EQ(Utf8FromSystemCodePage(SystemCodePageFromUtf8(utf8)), utf8);
}

} // namespace
} // namespace nimbrel
