#include "app/Settings.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace nimbrel {
namespace {

// Must stay in step with kSampleFile, which spells out these same values; devices 0, 2, 3 and 15
// are the selected ones.
UpdateOptions Sample() {
    UpdateOptions o;
    o.firmwarePath = "/srv/fw/orvik image.bin";
    o.eraseOnly = 0;
    o.updateFirmware = 1;
    o.keepCustomerConfig = 1;
    o.keepRecordTable = 0;
    o.registerTableOnly = 0;
    o.deviceSelected = {1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return o;
}

// The first line holds the path of the file itself, so a test has to put its own path there before
// comparing.
const char kSampleFile[] = "ini path=/work/orvikupd.ini\r\n"
                           "\r\n"
                           "[fw_update_function]\r\n"
                           "load_fw=/srv/fw/orvik image.bin\r\n"
                           "erase_all_content_of_spi_flash_rom_only=0\r\n"
                           "update_orvik_spi_flash_rom=1\r\n"
                           "don't_update_customer_configuration_table=1\r\n"
                           "don't_update_firmware_record_table=0\r\n"
                           "update_orvik_spi_flash_rom_register_table_only=0\r\n"
                           "DEV 0=1\r\nDEV 1=0\r\nDEV 2=1\r\nDEV 3=1\r\nDEV 4=0\r\nDEV 5=0\r\n"
                           "DEV 6=0\r\nDEV 7=0\r\nDEV 8=0\r\nDEV 9=0\r\nDEV 10=0\r\nDEV 11=0\r\n"
                           "DEV 12=0\r\nDEV 13=0\r\nDEV 14=0\r\nDEV 15=1\r\n"
                           "\r\n";

TEST(SettingsFormatTest, SavedFileHasExactBytes) {
    test::TempDir dir;
    const std::string path = (dir.Path() / "orvikupd.ini").string();
    ASSERT_TRUE(SaveSettings(path, Sample()));
    std::string expected = kSampleFile;
    expected.replace(expected.find("/work/orvikupd.ini"), 18, path);
    EXPECT_EQ(test::ReadText(path), expected);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

#if !defined(_WIN32)
// Here names and the file are UTF-8 alike: every path is written as it is, whether or not the
// file exists, and nothing is kept from an old file.
TEST(SettingsFormatTest, NamesOutsideAnyAnsiCodePageAreWrittenAsTheyAre) {
    test::TempDir dir;
    const std::filesystem::path folder = dir.Path() / "\xE8\xA8\xAD\xE5\xAE\x9A";
    std::filesystem::create_directory(folder);
    const std::string path = (folder / "orvikupd.ini").string();
    UpdateOptions options = Sample();
    options.firmwarePath = "/nowhere/F\xC3\xADrmw\xC3\xA4re \xE6\x96\xB0.bin";
    const SettingsSave save = SaveSettingsInCodePage(path, options);
    EXPECT_TRUE(save.written);
    EXPECT_TRUE(save.keptOld.empty());
    std::string expected = kSampleFile;
    expected.replace(expected.find("/work/orvikupd.ini"), 18, path);
    expected.replace(expected.find("/srv/fw/orvik image.bin"), 23, options.firmwarePath);
    EXPECT_EQ(test::ReadText(path), expected);
}
#endif

// The options are bytes, not booleans: 255 and 17 must come out as they are instead of being
// reduced to 1.
TEST(SettingsFormatTest, BytesAboveOneAreWrittenInDecimal) {
    UpdateOptions o;
    o.eraseOnly = 255;
    o.deviceSelected[9] = 17;
    const std::string text = FormatSettings("x", o);
    // The line ends on both sides of the search text make it match a whole line, not the tail of a
    // longer key or the start of a longer number.
    EXPECT_NE(text.find("\r\nerase_all_content_of_spi_flash_rom_only=255\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nDEV 9=17\r\n"), std::string::npos);
    // One \r\n ends the last DEV line and the other is the blank line that closes the file.
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

TEST(SettingsRoundTripTest, SaveThenLoadGivesOptionsBack) {
    test::TempDir dir;
    const std::string path = SettingsPathFor(dir.Path().string());
    UpdateOptions all = Sample();
    all.firmwarePath = "C:\\fw\\orvik.bin";
    all.eraseOnly = 1;
    all.registerTableOnly = 1;
    all.deviceSelected.fill(1);
    // All three rounds use one path, so the second and third also replace an existing file, and
    // the last must clear every value the round before had set.
    for (const UpdateOptions& options : {Sample(), all, UpdateOptions{}}) {
        ASSERT_TRUE(SaveSettings(path, options));
        UpdateOptions loaded;
        loaded.eraseOnly = 7; // must be overwritten
        EXPECT_TRUE(LoadSettings(path, loaded));
        EXPECT_EQ(loaded, options);
    }
}

// The separator the system's own programs write.
#if defined(_WIN32)
const std::string kRoot = "C:\\work";
const std::string kSeparator = "\\";
#else
const std::string kRoot = "/work";
const std::string kSeparator = "/";
#endif

TEST(SettingsPathTest, JoinsWithTheSystemSeparatorAndKeepsLongDirectoriesWhole) {
    EXPECT_EQ(SettingsPathFor(kRoot), kRoot + kSeparator + "orvikupd.ini");
    // On POSIX this is 5 + 1 + 120 + 1 + 180 = 307 characters, well past the 254 at which a
    // load_fw value is cut when read. That cut must not apply to the path of the settings file.
    const std::string longDir =
        kRoot + kSeparator + std::string(120, 'a') + kSeparator + std::string(180, 'b');
    const std::string path = SettingsPathFor(longDir);
    EXPECT_EQ(path, longDir + kSeparator + "orvikupd.ini");
    EXPECT_GT(path.size(), 254u);
}

TEST(SettingsPathTest, LongDirectoryStillSavesAndLoads) {
    test::TempDir dir;
    // The length is split over two names because common file systems limit a single name to 255
    // bytes, while the whole path may be longer.
    const auto longDir = dir.Path() / std::string(200, 'd') / std::string(100, 'e');
    std::filesystem::create_directories(longDir);
    const std::string path = SettingsPathFor(longDir.string());
    ASSERT_TRUE(SaveSettings(path, Sample()));
    UpdateOptions loaded;
    EXPECT_TRUE(LoadSettings(path, loaded));
    EXPECT_EQ(loaded, Sample());
    // The path line is written in full as well, although reading ignores it.
    EXPECT_NE(test::ReadText(path).find("ini path=" + path + "\r\n"), std::string::npos);
}

// Hand-written files: the text, then the options expected from it.
struct ReadCase {
    const char* name;
    std::string text;
    UpdateOptions expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadCase. Without it a failure would print the raw bytes of the struct instead of the case name.
void PrintTo(const ReadCase& c, std::ostream* out) {
    *out << c.name;
}

// Starts from default options, so a case names only the fields its text should change and every
// other field is checked to be still zero or empty. The lambdas passed in must capture nothing, or
// they would not convert to a function pointer.
UpdateOptions With(void (*change)(UpdateOptions&)) {
    UpdateOptions o;
    change(o);
    return o;
}

// Keys match without regard to case and with outer blanks trimmed, but the inside of a key is
// exact: "DEV 3" is known while "DEV 03", "DEV  3" and "DEV3" are ignored. A number is read up to
// its first non-digit and its low byte is kept, so 257 becomes 1, -1 becomes 255 and "on" becomes
// 0. A later line replaces an earlier one even when its value is empty, so a bare load_fw clears
// the path.
std::vector<ReadCase> ReadCases() {
    return {
        {"LowerCaseKeyWithSpaces", "  dev 3  =  1  \n",
         With([](UpdateOptions& o) { o.deviceSelected[3] = 1; })},
        {"MixedCaseKeysAndLfOnly",
         "UPDATE_Orvik_SPI_flash_ROM=1\nErase_All_Content_Of_Spi_Flash_Rom_Only=1\n",
         With([](UpdateOptions& o) {
             // The keys here differ in case from those SaveSettings writes, and the lines end in
             // \n alone; neither may matter.
             o.updateFirmware = 1;
             o.eraseOnly = 1;
         })},
        {"CommentAfterSpace", "DEV 2=1 / on\r\nDEV 4=1\t/ tab before\r\n",
         With([](UpdateOptions& o) {
             // A slash after a blank starts a comment, and the next line shows that a tab counts
             // as a blank too. In "DEV 5=1/x" below there is no blank, so the number simply ends
             // at the slash.
             o.deviceSelected[2] = 1;
             o.deviceSelected[4] = 1;
         })},
        {"SlashWithoutSpaceIsNotAComment", "DEV 5=1/x\n",
         With([](UpdateOptions& o) { o.deviceSelected[5] = 1; })},
        {"ValueWraps257", "DEV 3=257\n", With([](UpdateOptions& o) { o.deviceSelected[3] = 1; })},
        {"ValueMinusOne", "DEV 3=-1\n", With([](UpdateOptions& o) { o.deviceSelected[3] = 255; })},
        {"ValueWithoutDigits", "DEV 3=1\nDEV 3=on\n", UpdateOptions{}},
        {"DigitsThenText", "DEV 6=12abc\n",
         With([](UpdateOptions& o) { o.deviceSelected[6] = 12; })},
        {"PlusSign", "DEV 7=+2\n", With([](UpdateOptions& o) { o.deviceSelected[7] = 2; })},
        {"HugeSaturates", "DEV 8=99999999999999999999999\nDEV 9=-99999999999999999999999\n",
         With([](UpdateOptions& o) {
             // The value is limited to the 32-bit range first: 2147483647 is 0x7FFFFFFF, whose low
             // byte is 0xFF. Taking the low byte of an unlimited 4294967298 would give 2, where
             // the next case expects 255.
             o.deviceSelected[8] = 0xFF; // LONG_MAX
             // The lower limit is 0x80000000, so its low byte is 0. One step above it, -2147483647
             // is 0x80000001 and gives 1.
             o.deviceSelected[9] = 0x00; // LONG_MIN
         })},
        // long is 32 bits where the format comes from: saturate there, then take the low byte.
        {"SaturatesAt32Bits",
         "DEV 0=4294967298\nDEV 1=2147483648\nDEV 2=-2147483649\nDEV 3=2147483647\n"
         "DEV 4=-2147483648\nDEV 5=2147483646\nDEV 6=-2147483647\nDEV 7=0004294967298\n",
         With([](UpdateOptions& o) { o.deviceSelected = {255, 255, 0, 255, 0, 254, 1, 255}; })},
        {"LastLineWins", "load_fw=C:\\long\\first\\path.bin\nload_fw=b.bin\nDEV 1=1\nDEV 1=0\n",
         With([](UpdateOptions& o) { o.firmwarePath = "b.bin"; })},
        {"BackslashesKept", "load_fw=fw\\image.bin   / the real one\n",
         With([](UpdateOptions& o) { o.firmwarePath = "fw\\image.bin"; })},
        {"LeadingSlashAndSpaceIsAllComment",
         "load_fw=a.bin\nload_fw= / no file chosen yet\nDEV 1=/ off\nDEV 2=/\nDEV 3= /\t1\n",
         UpdateOptions{}},
        {"SlashAfterTextStillKept", "load_fw=fw.bin /old\nDEV 4=1 / on\n",
         With([](UpdateOptions& o) {
             // The blank before the slash is enough to cut off "/old", even with no blank after
             // it. At the very start of a value the rule differs: "/ no file" is all comment, but
             // "/srv/fw/orvik.bin" is kept as a path.
             o.firmwarePath = "fw.bin";
             o.deviceSelected[4] = 1;
         })},
        {"ForwardSlashPathKeptWhole", "load_fw = /srv/fw/orvik.bin \n",
         With([](UpdateOptions& o) { o.firmwarePath = "/srv/fw/orvik.bin"; })},
        {"PathCutAt254", "load_fw=" + std::string(300, 'p') + "\n",
         With([](UpdateOptions& o) { o.firmwarePath = std::string(254, 'p'); })},
        {"OnlySectionLine", "[fw_update_function]\r\n", UpdateOptions{}},
        {"IniPathIgnored", "ini path=/elsewhere/orvikupd.ini\nload_fw\n", UpdateOptions{}},
        {"UnknownAndMalformedKeys",
         "DEV 16=1\nDEV 03=1\nDEV -1=1\nDEV 1 5=1\nDEV  3=1\nDEV3=1\nxDEV 3=1\n=1\n\n\n   "
         "\nload_fw\n",
         UpdateOptions{}},
        {"KeyWithoutEqualsHasEmptyValue", "load_fw=a.bin\nload_fw\n", UpdateOptions{}},
        {"LastLineWithoutNewline", "dEv 15=1",
         With([](UpdateOptions& o) { o.deviceSelected[15] = 1; })},
        {"CrOnlyInsideLine", "DEV 1=1\r\r\n",
         With([](UpdateOptions& o) { o.deviceSelected[1] = 1; })},
        {"NulEndsTheLine", std::string("load_fw=ab") + '\0' + "cd\nDEV 2" + '\0' + "=1\n",
         With([](UpdateOptions& o) { o.firmwarePath = "ab"; })},
    };
}

class SettingsReadTest : public ::testing::TestWithParam<ReadCase> {};

// Runs once for each entry of ReadCases. Odd or malformed text is not a failure: LoadSettings must
// return true for all of it and leave unknown keys out.
TEST_P(SettingsReadTest, FromTextAndFromFile) {
    const ReadCase& tc = GetParam();
    EXPECT_EQ(ParseSettings(tc.text), tc.expected);

    test::TempDir dir;
    const std::string path = SettingsPathFor(dir.Path().string());
    test::WriteText(path, tc.text);
    // Filled with Sample first, so a load that only merged the lines it found would leave old
    // values behind and fail the comparison.
    UpdateOptions loaded = Sample();
    EXPECT_TRUE(LoadSettings(path, loaded));
    EXPECT_EQ(loaded, tc.expected);
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(HandWritten, SettingsReadTest, ::testing::ValuesIn(ReadCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsLoadTest, MissingOrUnreadableFileLeavesEverythingZero) {
    test::TempDir dir;
    UpdateOptions options = Sample();
    EXPECT_FALSE(LoadSettings((dir.Path() / "absent.ini").string(), options));
    EXPECT_EQ(options, UpdateOptions{});

    options = Sample();
    // On Linux a directory can be opened for reading and fails only at the first read, so checking
    // the open alone would not catch this.
    EXPECT_FALSE(LoadSettings(dir.Path().string(), options)); // a directory
    EXPECT_EQ(options, UpdateOptions{});
}

// A stream that delivers some lines and then fails.
class FailingBuffer : public std::streambuf {
  public:
    explicit FailingBuffer(std::string text) : text_(std::move(text)) {
        setg(text_.data(), text_.data(), text_.data() + text_.size());
    }

  protected:
    int_type underflow() override { throw std::ios_base::failure("disk went away"); }

  private:
    // The get area points into this string, so it must live as long as the buffer and must not be
    // changed after construction.
    std::string text_;
};

TEST(SettingsLoadTest, FailurePartWayResetsEverything) {
    // The text stops inside its third line, so the error comes after two complete lines have been
    // read; their values must be dropped as well.
    FailingBuffer buffer("load_fw=a.bin\nDEV 1=1\nDEV 2");
    std::istream in(&buffer);
    UpdateOptions options;
    EXPECT_FALSE(ParseSettings(in, options));
    EXPECT_EQ(options, UpdateOptions{});
}

#if !defined(_WIN32)
// Lowers the process's file size limit, so that writes past it fail as on a full disk.
class FileSizeLimit {
  public:
    // The limit holds for the whole process, including anything the test itself writes, so keep
    // the object in a small block around the one call under test.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Exceeding the limit raises SIGXFSZ, which ends the process by default. With the signal
        // ignored, the write returns an error instead. This has to happen before the limit is
        // lowered.
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit changes. An ordinary process could not raise a lowered hard limit
        // again, and the destructor would fail to restore it.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        // Restored after the limit, so the signal is still ignored for as long as the low limit is
        // in force.
        std::signal(SIGXFSZ, previousSignal_);
    }
    // A copy would restore the saved limit and handler a second time, possibly in the middle of
    // another object's scope.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    void (*previousSignal_)(int) = SIG_DFL;
};
#endif

// Lists files, folders and links alike, without going into subfolders. Sorted because
// directory_iterator gives no fixed order, so expected lists must be in sorted order too.
std::vector<std::string> Names(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// POSIX links and the POSIX temporary name; the Windows replace has tests of its own.
#if !defined(_WIN32)
TEST(SettingsSaveTest, LinksPlantedAtTheTemporaryOrTheSettingsNameAreNeverWrittenThrough) {
    // The two temporary-name cases begin with an old settings file in place; in the third the link
    // itself occupies the settings name.
    enum class Plant { SymlinkAtTemporary, HardLinkAtTemporary, SymlinkAtSettings };
    const struct {
        const char* name;
        Plant plant;
    } cases[] = {{"symlink at the temporary name", Plant::SymlinkAtTemporary},
                 {"hard link at the temporary name", Plant::HardLinkAtTemporary},
                 {"symlink at the settings name", Plant::SymlinkAtSettings}};
    for (const auto& c : cases) {
        test::TempDir work;
        test::TempDir elsewhere;
        const std::string path = SettingsPathFor(work.Path().string());
        const auto target = elsewhere.Path() / "precious.txt";
        test::WriteText(target, "precious");
        const auto temporary = std::filesystem::path(path + ".tmp");
        switch (c.plant) {
        case Plant::SymlinkAtTemporary:
            test::WriteText(path, "load_fw=old.bin\r\n");
            // The link is planted at the plain .tmp name. Since it must survive and the save must
            // still succeed, the save has to work through some other temporary name.
            std::filesystem::create_symlink(target, temporary);
            break;
        case Plant::HardLinkAtTemporary:
            test::WriteText(path, "load_fw=old.bin\r\n");
            std::filesystem::create_hard_link(target, temporary);
            break;
        case Plant::SymlinkAtSettings:
            std::filesystem::create_symlink(target, path);
            break;
        }

        ASSERT_TRUE(SaveSettings(path, Sample())) << c.name;
        EXPECT_EQ(test::ReadText(target), "precious") << c.name;
        // The planted hard link is left in place, so the target keeps two names. A symbolic link
        // does not add to the count.
        EXPECT_EQ(std::filesystem::hard_link_count(target),
                  c.plant == Plant::HardLinkAtTemporary ? 2u : 1u)
            << c.name;
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)))
            << c.name;
        // Comparing the content as well rules out a save that returns true but keeps
        // load_fw=old.bin.
        EXPECT_EQ(test::ReadText(path), FormatSettings(path, Sample())) << c.name;
        // Nothing else was left in either directory.
        EXPECT_EQ(Names(elsewhere.Path()), std::vector<std::string>{"precious.txt"}) << c.name;
        if (c.plant == Plant::SymlinkAtSettings) {
            // Here the link gives way to the new file under the same name, so one entry remains;
            // in the other cases the planted .tmp stays beside it.
            EXPECT_EQ(Names(work.Path()), std::vector<std::string>{"orvikupd.ini"}) << c.name;
        } else {
            EXPECT_EQ(Names(work.Path()),
                      (std::vector<std::string>{"orvikupd.ini", "orvikupd.ini.tmp"}))
                << c.name;
        }
    }
}
#endif

TEST(SettingsSaveTest, FailedSaveLeavesOldFileIntact) {
    test::TempDir dir;
    const std::string path = SettingsPathFor(dir.Path().string());
    const std::string old = "load_fw=old.bin\r\nDEV 0=1\r\n";

    test::WriteText(path, old);
#if !defined(_WIN32)
    // The write fails part-way, as on a full disk: the old bytes stay, no temporary is left.
    {
        // The path line alone is longer than 16 bytes, so the save cannot complete. The old file
        // is unharmed only if the new text goes to a separate file first.
        FileSizeLimit limit(16);
        EXPECT_FALSE(SaveSettings(path, Sample()));
    }
    EXPECT_EQ(test::ReadText(path), old);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"orvikupd.ini"});
#endif

    // Something else at the temporary name is passed by, and left as it is.
    std::filesystem::create_directory(path + ".tmp");
    EXPECT_TRUE(SaveSettings(path, Sample()));
    EXPECT_EQ(test::ReadText(path), FormatSettings(path, Sample()));
    EXPECT_TRUE(std::filesystem::is_directory(path + ".tmp"));
    // Removed so that the exact listing further down contains only what the next save could have
    // left.
    std::filesystem::remove(path + ".tmp");

    // Target is a directory: it stays, and no temporary file is left behind.
    const std::string dirTarget = (dir.Path() / "sub").string();
    std::filesystem::create_directory(dirTarget);
    // A file inside makes the folder non-empty and lets the test check that its content survives
    // the failed save.
    test::WriteText(std::filesystem::path(dirTarget) / "keep.txt", "x");
    EXPECT_FALSE(SaveSettings(dirTarget, Sample()));
    EXPECT_TRUE(std::filesystem::is_directory(dirTarget));
    EXPECT_EQ(test::ReadText(std::filesystem::path(dirTarget) / "keep.txt"), "x");
    EXPECT_FALSE(std::filesystem::exists(dirTarget + ".tmp"));
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"orvikupd.ini", "sub"}));

    // Directory does not exist.
    EXPECT_FALSE(SaveSettings((dir.Path() / "nowhere" / "orvikupd.ini").string(), Sample()));
}

TEST(SettingsSaveTest, ReplacesAnOlderLongerFile) {
    test::TempDir dir;
    const std::string path = SettingsPathFor(dir.Path().string());
    // Much longer than the new text, so overwriting in place without truncation would leave a tail
    // of # characters.
    test::WriteText(path, std::string(5000, '#'));
    ASSERT_TRUE(SaveSettings(path, UpdateOptions{}));
    EXPECT_EQ(test::ReadText(path), FormatSettings(path, UpdateOptions{}));
}

// Temporary files a killed save left beside the settings: the next save removes those that
// are surely its own and surely abandoned, and nothing else.
TEST(SettingsSaveTest, StaleTemporaryFilesOfEarlierSavesAreRemoved) {
    namespace fs = std::filesystem;
    test::TempDir dir;
    const std::string path = SettingsPathFor(dir.Path().string());
    // Taken from the file clock, since last_write_time expects that type and its epoch may differ
    // from the system clock.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
#if defined(_WIN32)
    const std::vector<std::string> ours = {"orvikupd.ini.4242.0.tmp", "orvikupd.ini.17.99.tmp"};
    const std::string freshName = "orvikupd.ini.4242.1.tmp";
#else
    // The names removed here are the plain .tmp and .tmp followed by a dot and eight hex digits.
    const std::vector<std::string> ours = {"orvikupd.ini.tmp", "orvikupd.ini.tmp.0badf00d"};
    const std::string freshName = "orvikupd.ini.tmp.12345678";
#endif
    // Not of our pattern, or not a file of ours to remove.
    const std::vector<std::string> others = {"orvikupd.ini.tmp.xyz", "other.ini.tmp",
                                             "orvikupd.ini.bak", "orvikupd.ini.tmpfoo"};
    for (const std::string& name : ours) {
        test::WriteText(dir.Path() / name, "half a settings file");
        // Set after the write, because writing the file would make it new again.
        fs::last_write_time(dir.Path() / name, old);
    }
    for (const std::string& name : others) {
        test::WriteText(dir.Path() / name, "someone else's");
        // These are just as old as the files to be removed, so only their names can save them.
        fs::last_write_time(dir.Path() / name, old);
    }
    // Its name fits the pattern, so only its age can keep it; removing it would break a save
    // running in another process.
    test::WriteText(dir.Path() / freshName, "a save under way");
    // Set, not left to the clock: fresh however long the test takes to reach the save.
    fs::last_write_time(dir.Path() / freshName,
                        fs::file_time_type::clock::now() + std::chrono::minutes(5));
    std::vector<std::string> kept = others;
    kept.push_back(freshName);
    kept.push_back("orvikupd.ini");
#if !defined(_WIN32)
    // A folder, links and a file of another user at our names stay, and so do their targets.
    fs::create_directory(dir.Path() / "orvikupd.ini.tmp.00000001");
    fs::last_write_time(dir.Path() / "orvikupd.ini.tmp.00000001", old);
    const fs::path outside = dir.Path() / "outside";
    test::WriteText(outside, "keep me");
    // A check that followed the symbolic link made below would see this old time, and the hard
    // link shares it directly. Neither may be removed on account of age and name alone.
    fs::last_write_time(outside, old);
    fs::create_symlink(outside, dir.Path() / "orvikupd.ini.tmp.00000002");
    fs::create_hard_link(outside, dir.Path() / "orvikupd.ini.tmp.00000003");
    kept.insert(kept.end(), {"orvikupd.ini.tmp.00000001", "orvikupd.ini.tmp.00000002",
                             "orvikupd.ini.tmp.00000003", "outside"});
#endif
    // Names returns a sorted list, and the entries above were added in groups.
    std::sort(kept.begin(), kept.end());

    ASSERT_TRUE(SaveSettings(path, Sample()));
    EXPECT_EQ(Names(dir.Path()), kept);
    EXPECT_EQ(test::ReadText(path), FormatSettings(path, Sample()));
#if !defined(_WIN32)
    EXPECT_EQ(test::ReadText(outside), "keep me");
#endif
}

#if !defined(_WIN32)
// Only root can hand a file to another user; without it the case is skipped, and says so.
TEST(SettingsSaveTest, AStaleTemporaryOfAnotherUserStays) {
    if (::geteuid() != 0) {
        // GTEST_SKIP also returns from the test, so nothing below runs without root.
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    namespace fs = std::filesystem;
    test::TempDir dir;
    const std::string path = SettingsPathFor(dir.Path().string());
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    const fs::path theirs = dir.Path() / "orvikupd.ini.tmp.00000004";
    test::WriteText(theirs, "another user's");
    // The ids are passed as numbers, so no such account has to exist. An ASSERT, because without
    // the new owner the file would be an ordinary stale one and its removal would be correct.
    ASSERT_EQ(::chown(theirs.c_str(), 4321, 4321), 0);
    fs::last_write_time(theirs, old);
    // This second file is old and still owned by the caller. Its removal proves that the cleanup
    // did run, so the other file stayed because of its owner.
    test::WriteText(dir.Path() / "orvikupd.ini.tmp.0badf00d", "half a settings file");
    fs::last_write_time(dir.Path() / "orvikupd.ini.tmp.0badf00d", old);

    ASSERT_TRUE(SaveSettings(path, Sample()));
    EXPECT_EQ(Names(dir.Path()),
              (std::vector<std::string>{"orvikupd.ini", "orvikupd.ini.tmp.00000004"}));
    EXPECT_EQ(test::ReadText(theirs), "another user's");
}
#endif

} // namespace
} // namespace nimbrel

namespace nimbrel {
namespace {

// Only a byte of exactly 1 chooses; a selection byte beyond 1 is its own kind.
TEST(RunChoicesOfTest, OnlyExactlyOneCountsAndOddSelectionBytesStayApart) {
    struct Case {
        std::uint8_t byte;
        bool chosen;
        SlotSelection selection;
    };
    const Case cases[] = {{0, false, SlotSelection::NotSelected},
                          {1, true, SlotSelection::Selected},
                          {2, false, SlotSelection::OddByte},
                          {255, false, SlotSelection::OddByte}};
    for (const Case& c : cases) {
        UpdateOptions options;
        options.firmwarePath = "fw.bin";
        options.eraseOnly = c.byte;
        options.updateFirmware = c.byte;
        options.registerTableOnly = c.byte;
        options.keepCustomerConfig = c.byte;
        options.keepRecordTable = c.byte;
        options.deviceSelected[3] = c.byte;
        const RunChoices choices = RunChoicesOf(options);
        EXPECT_EQ(choices.erase, c.chosen) << int{c.byte};
        EXPECT_EQ(choices.updateFirmware, c.chosen) << int{c.byte};
        EXPECT_EQ(choices.registerTableOnly, c.chosen) << int{c.byte};
        EXPECT_EQ(choices.keepCustomerConfig, c.chosen) << int{c.byte};
        EXPECT_EQ(choices.keepRecordTable, c.chosen) << int{c.byte};
        EXPECT_EQ(choices.selection[3], c.selection) << int{c.byte};
        EXPECT_EQ(choices.selection[2], SlotSelection::NotSelected);
        EXPECT_EQ(choices.firmwarePath, "fw.bin");
        EXPECT_FALSE(choices.versionPattern);
    }
}

} // namespace
} // namespace nimbrel
