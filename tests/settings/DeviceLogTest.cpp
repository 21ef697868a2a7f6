/*
 * Checks the controller log down to its exact bytes. The tests set up a ControllerTable, mostly
 * through Put with count assigned by hand, write VeskVersion.txt into a temporary directory and
 * compare its text or size. The later ones start with the log name already taken by an old file, a
 * link or a directory, and check what is replaced and what is left alone.
 */
#include "app/DeviceLog.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace nimbrel {
namespace {

// Leaves table.count alone, so the caller must set it for the slot to be logged. The first test
// uses this to fill a slot outside the log.
void Put(ControllerTable& table, std::size_t slot, std::uint8_t bus, std::uint8_t device,
         std::uint8_t function, std::array<std::uint8_t, 8> version) {
    table.slots[slot].bus = bus;
    table.slots[slot].device = device;
    table.slots[slot].function = function;
    table.slots[slot].configVersion = version;
}

TEST(DeviceLogTest, OneLinePerControllerWithExactBytes) {
    ControllerTable table;
    // The last two version bytes, 0xEE here, must not show up: only the first six become the
    // twelve hex digits.
    Put(table, 0, 0x1A, 0x1F, 7, {0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03, 0xEE, 0xEE});
    Put(table, 1, 0x00, 0x00, 0, {});
    Put(table, 2, 0x0A, 0x00, 0, {0x12, 0x34, 0x56, 0x00, 0x01, 0x02, 0, 0});
    table.count = 3;
    // A record beyond count is not logged.
    Put(table, 3, 0x05, 0x00, 0, {1, 1, 1, 1, 1, 1, 1, 1});

    test::TempDir dir;
    ASSERT_TRUE(WriteDeviceLog(dir.Path().string(), table));
    EXPECT_EQ(test::ReadText(dir.Path() / "VeskVersion.txt"), "0:ABCDEF010203[1a:1f.07]\r\n"
                                                              "1:000000000000[00:00.00]\r\n"
                                                              "2:123456000102[0a:00.00]\r\n");
}

TEST(DeviceLogTest, TwoDigitSlotsMakeLongerLines) {
    ControllerTable table;
    for (std::size_t slot = 0; slot < kMaxControllers; ++slot) {
        Put(table, slot, static_cast<std::uint8_t>(0x80 + slot), 0x1F, 7,
            {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0});
    }
    table.count = kMaxControllers;
    EXPECT_EQ(FormatDeviceLogLine(9, table.slots[9]), "9:FFFFFFFFFFFF[89:1f.07]\r\n");
    EXPECT_EQ(FormatDeviceLogLine(15, table.slots[15]), "15:FFFFFFFFFFFF[8f:1f.07]\r\n");
    // Two index digits, a colon, 12 version digits, 10 characters for [8f:1f.07] and the line end:
    // 2 + 1 + 12 + 10 + 2 = 27.
    EXPECT_EQ(FormatDeviceLogLine(15, table.slots[15]).size(), 27u);

    test::TempDir dir;
    ASSERT_TRUE(WriteDeviceLog(dir.Path().string(), table));
    // Slots 0 to 9 give ten lines of 26 bytes and slots 10 to 15 six lines of 27, so 422 bytes.
    EXPECT_EQ(std::filesystem::file_size(dir.Path() / "VeskVersion.txt"), 10 * 26u + 6 * 27u);
}

TEST(DeviceLogTest, NoControllerGivesAnEmptyFileAndReplacesAnOldOne) {
    test::TempDir dir;
    const auto file = dir.Path() / "VeskVersion.txt";
    {
        // Binary mode keeps \r\n unchanged on Windows, and the block closes the stream before the
        // log is replaced.
        std::ofstream old(file, std::ios::binary);
        old << "0:ABCDEF010203[1a:1f.07]\r\n1:ABCDEF010203[1b:1f.07]\r\n";
    }
    ControllerTable table;
    ASSERT_TRUE(WriteDeviceLog(dir.Path().string(), table));
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

// The MinGW library cannot make symbolic links; hard links it can.
#if defined(_WIN32)
constexpr bool kLinkKinds[] = {false};
#else
constexpr bool kLinkKinds[] = {true, false};
#endif

TEST(DeviceLogTest, ALinkAtTheLogNameIsReplacedNotWrittenThrough) {
    for (const bool symbolic : kLinkKinds) {
        test::TempDir dir;
        test::TempDir elsewhere;
        const auto target = elsewhere.Path() / "precious.txt";
        test::WriteText(target, "precious");
        const auto file = dir.Path() / "VeskVersion.txt";
        if (symbolic) {
            std::filesystem::create_symlink(target, file);
        } else {
            std::filesystem::create_hard_link(target, file);
        }
        ControllerTable table;
        Put(table, 0, 0x0A, 0x00, 0, {0xAB, 0xCD, 0xEF, 0x01, 0x02, 0x03, 0, 0});
        table.count = 1;
        ASSERT_TRUE(WriteDeviceLog(dir.Path().string(), table)) << symbolic;
        EXPECT_EQ(test::ReadText(target), "precious") << symbolic;
        // For the hard link this shows that the log name was detached; a shared file would still
        // count 2.
        EXPECT_EQ(std::filesystem::hard_link_count(target), 1u) << symbolic;
        // symlink_status looks at the name itself, where status would follow a link and report its
        // target.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
        EXPECT_EQ(test::ReadText(file), "0:ABCDEF010203[0a:00.00]\r\n") << symbolic;
    }
}

TEST(DeviceLogTest, ReportsADirectoryItCannotWriteTo) {
    test::TempDir dir;
    ControllerTable table;
    EXPECT_FALSE(WriteDeviceLog((dir.Path() / "missing").string(), table));
    // The directory is empty, so a plain remove would succeed on it; the log must still refuse to
    // replace it.
    std::filesystem::create_directory(dir.Path() / "VeskVersion.txt");
    EXPECT_FALSE(WriteDeviceLog(dir.Path().string(), table));
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "VeskVersion.txt"));
}

} // namespace
} // namespace nimbrel
