// The form paths take at the file API: long absolute paths in the "\\?\" form, everything
// else as given; and files at such paths written and read through the file backends.
#include "platform/windows/LongPath.h"
#include "platform/DurableFiles.h"
#include "platform/RegularFile.h"
#include "platform/Utf8Path.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::windows_platform {
namespace {

// A component of n characters, so the cases can be built at and around the limit.
std::wstring Name(std::size_t n, wchar_t c = L'a') {
    // Parentheses are needed here: with braces the initializer-list constructor would be chosen
    // and n taken as a character instead of a count.
    return std::wstring(n, c);
}

// The paths are owning strings because Cases() joins them at run time; name only labels a failed
// comparison.
struct LongPathCase {
    const char* name;
    std::wstring path;
    std::wstring expected;
};

std::vector<LongPathCase> Cases() {
    const std::wstring a = Name(120), b = Name(120, L'b');
    // "C:\" + a + "\" + b + "\f.bin" is 3 + 120 + 1 + 120 + 6 = 250 characters.
    const std::wstring longDrive = L"C:\\" + a + L"\\" + b + L"\\f.bin";
    // The drive, the first name and its separator take 3 + 120 + 1 = 124 characters, so the second
    // name fills the path to exactly kLongPathFrom. The table holds only while that constant is
    // above 124 and at most 250, the length of longDrive, which is expected to gain the prefix.
    const std::wstring atLimit = L"C:\\" + a + L"\\" + Name(kLongPathFrom - 124, L'b');
    // One character shorter than atLimit and otherwise the same, so the pair pins the limit as
    // inclusive.
    const std::wstring belowLimit = atLimit.substr(0, kLongPathFrom - 1);
    return {
        {"ShortDrivePathAsGiven", L"C:\\fw\\orvik.bin", L"C:\\fw\\orvik.bin"},
        {"JustBelowTheLimit", belowLimit, belowLimit},
        {"AtTheLimit", atLimit, L"\\\\?\\" + atLimit},
        {"LongDrivePath", longDrive, L"\\\\?\\" + longDrive},
        {"ForwardSlashesBecomeBackslashes", L"D:/" + a + L"/" + b + L"/f.bin",
         L"\\\\?\\D:\\" + a + L"\\" + b + L"\\f.bin"},
        {"DotAndDoubleSeparatorsDropped", L"C:\\" + a + L"\\.\\\\" + b + L"\\f.bin",
         L"\\\\?\\C:\\" + a + L"\\" + b + L"\\f.bin"},
        {"DotDotTakesBackOne", L"C:\\" + a + L"\\x\\..\\" + b + L"\\f.bin",
         L"\\\\?\\C:\\" + a + L"\\" + b + L"\\f.bin"},
        {"DotDotNeverPastTheDrive", L"C:\\..\\..\\" + a + L"\\" + b + L"\\f.bin",
         L"\\\\?\\C:\\" + a + L"\\" + b + L"\\f.bin"},
        {"UncPath", L"\\\\server\\share\\" + a + L"\\" + b + L"\\f.bin",
         L"\\\\?\\UNC\\server\\share\\" + a + L"\\" + b + L"\\f.bin"},
        {"UncWithForwardSlashes", L"//server/share/" + a + L"/" + b + L"/f.bin",
         L"\\\\?\\UNC\\server\\share\\" + a + L"\\" + b + L"\\f.bin"},
        {"UncDotDotNeverPastTheShare", L"\\\\server\\share\\..\\" + a + L"\\" + b + L"\\f.bin",
         L"\\\\?\\UNC\\server\\share\\" + a + L"\\" + b + L"\\f.bin"},
        {"ShortUncAsGiven", L"\\\\server\\share\\f.bin", L"\\\\server\\share\\f.bin"},
        {"AlreadyLongForm", L"\\\\?\\C:\\" + a + L"\\" + b + L"\\f.bin",
         L"\\\\?\\C:\\" + a + L"\\" + b + L"\\f.bin"},
        {"DeviceForm", L"\\\\.\\" + a + L"\\" + b, L"\\\\.\\" + a + L"\\" + b},
        {"RelativeAsGiven", a + L"\\" + b + L"\\f.bin", a + L"\\" + b + L"\\f.bin"},
        {"DriveRelativeAsGiven", L"C:" + a + L"\\" + b + L"\\f.bin",
         L"C:" + a + L"\\" + b + L"\\f.bin"},
        {"RootRelativeAsGiven", L"\\" + a + L"\\" + b + L"\\f.bin",
         L"\\" + a + L"\\" + b + L"\\f.bin"},
        {"UncWithoutShareAsGiven", L"\\\\" + a + b, L"\\\\" + a + b},
    };
}

TEST(LongPath, Forms) {
    // The vector returned by Cases() lives until the loop ends, so the reference to each case
    // stays valid.
    for (const LongPathCase& c : Cases()) {
        EXPECT_EQ(LongPathForm(c.path), c.expected) << c.name;
    }
}

TEST(LongPath, Utf8PathsConvertAlike) {
    const std::string folder(130, 'x');
    // The three escaped bytes are the UTF-8 form of U+97CC, a single UTF-16 unit. The converted
    // path has 3 + 130 + 1 + 1 + 1 + 130 + 6 = 272 units, long enough for the prefix.
    const std::string path = "C:\\" + folder + "\\\xE9\x9F\x8C\\" + folder + "\\f.bin";
    EXPECT_EQ(FileApiPath(path), L"\\\\?\\C:\\" + std::wstring(130, L'x') + L"\\\u97CC\\" +
                                     std::wstring(130, L'x') + L"\\f.bin");
    // A relative name must stay bare, since Windows does not resolve a prefixed path against the
    // current directory.
    EXPECT_EQ(FileApiPath("fw.bin"), L"fw.bin");
}

// A settings file and a firmware file 300 characters deep in the temporary folder: written,
// replaced and read back through the file backends.
TEST(LongPath, FilesPastTheLimitAreWrittenAndRead) {
    test::TempDir dir;
    // CreateDirectoryW needs the prefixed form to go this deep. A short temporary path comes back
    // from LongPathForm unchanged, so the prefix is then put on by hand.
    std::wstring folder = LongPathForm(dir.Path().wstring());
    if (folder.rfind(L"\\\\?\\", 0) != 0) {
        folder = L"\\\\?\\" + dir.Path().wstring();
    }
    // The same folder without the prefix: the file backends are given the plain UTF-8 path and
    // have to cope with its length themselves.
    std::string deep = Utf8FromPath(dir.Path());
    for (int i = 0; i < 3; ++i) {
        const std::string name(100, static_cast<char>('a' + i));
        deep += "\\" + name;
        folder += L"\\" + std::wstring(100, static_cast<wchar_t>(L'a' + i));
        // CreateDirectoryW makes only the last component, so each level is created before the next
        // is appended.
        ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr) ||
                    ::GetLastError() == ERROR_ALREADY_EXISTS);
    }
    const std::string file = deep + "\\orvikupd.ini";
    // Three names with separators give 303 characters and the file name 13 more, so 316 are there
    // before the temporary folder is counted.
    ASSERT_GT(file.size(), 300u);
    ASSERT_TRUE(ReplaceFileDurably(file, "first\r\n"));
    // The second call meets an existing file, so replacing is exercised as well as creating.
    ASSERT_TRUE(ReplaceFileDurably(file, "second\r\n"));
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(ReadRegularFile(file, 1024, bytes), FileReadResult::Read);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "second\r\n");
    EXPECT_TRUE(RemoveFileDurably(file));
    // Reading again shows that the file is really gone, beyond what RemoveFileDurably reports.
    EXPECT_EQ(ReadRegularFile(file, 1024, bytes), FileReadResult::NotReadable);
}

// Both programs tell the system they take paths past 260 characters.
TEST(LongPath, TheProgramsDeclareLongPathAwareness) {
    // The programs are looked up in the folder of the running test executable, so they must be
    // placed beside it.
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    for (const wchar_t* program : {L"NimbrelWin.exe", L"NimbrelWin.com"}) {
        const std::filesystem::path path = std::filesystem::path(self).parent_path() / program;
        // Mapped as data only: the resources can be read without running any of the program's
        // code.
        HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr) << path.string();
        // Type 24 with name 1 is where Windows looks for the manifest embedded in a program.
        HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
        ASSERT_NE(found, nullptr) << path.string();
        const char* text = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
        // Resource data has no terminating null, so the length comes from SizeofResource. The
        // bytes are copied while the module is still loaded, as text points into it.
        const std::string manifest(text, ::SizeofResource(module, found));
        EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                                "WindowsSettings\">true</longPathAware>"),
                  std::string::npos)
            << manifest;
        ::FreeLibrary(module);
    }
}

} // namespace
} // namespace nimbrel::windows_platform
