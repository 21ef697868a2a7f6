/*
 * Runs CheckFirmwareFile against real files in scratch folders and pins down its status code, the
 * message it shows and the state it leaves in the caller's FirmwareImage. A table of cases drives
 * the parameterized test, while an empty path, silent mode and paths that are not regular files
 * have tests of their own. The latter run the check on a detached thread with a time limit, as
 * opening or reading such paths can wait without end. A last table fixes the text and result class
 * of the numeric status codes.
 */
#include "image/ImageBuilder.h"
#include "platform/Utf8Path.h"
#include "support/TempDir.h"
#include "update/FirmwareFileCheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace nimbrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ValidImage() {
    ImageRecipe recipe;
    recipe.size = 0x4000;
    return BuildFirmwareImage(recipe);
}

// Same recipe as ValidImage apart from the one defect, so a different outcome between the two
// comes from validation of the content. With EraseOnly these bytes are accepted.
Bytes BrokenImage() {
    ImageRecipe recipe;
    recipe.size = 0x4000;
    recipe.defect = ImageDefect::ImageACrc;
    return BuildFirmwareImage(recipe);
}

// What the test puts at the path before the check: nothing at all, a file with the case's content,
// or a directory.
enum class FileKind { None, Content, Directory };

// One row of the table. On a pass, content is also the data expected in the image, and its length
// the expected size.
struct CheckCase {
    const char* name;
    FileKind kind;
    Bytes content;
    FileCheckOptions options;
    StatusCode result;
    // "%s" stands for the path.
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it, a
// failure would be reported with a dump of the struct's raw bytes.
void PrintTo(const CheckCase& c, std::ostream* out) {
    *out << c.name;
}

FileCheckOptions Update() {
    return {.updateFirmware = true};
}
// With both flags off the content is not validated, so even ten arbitrary bytes or an empty file
// pass.
FileCheckOptions EraseOnly() {
    return {};
}
FileCheckOptions RegisterTableOnly() {
    return {.registerTableOnly = true};
}

const std::string kInvalidText =
    "[%s] is not a valid Orvik SPI ROM file!!!\nPlease select another Orvik ROM file";
const std::string kPassText = "Check the firmware file pass.";

// Limits are tested from both sides: a register table of 255 bytes is refused and one of 256
// accepted, and 200 bytes fail under an allocation limit of 199 but pass under 200, so the limit
// itself is still allowed.
std::vector<CheckCase> Cases() {
    return {
        {"ValidImageForUpdate", FileKind::Content, ValidImage(), Update(),
         StatusCode::FileCheckPass, kPassText},
        {"BrokenImageForUpdate", FileKind::Content, BrokenImage(), Update(),
         StatusCode::FileInvalid, kInvalidText},
        {"TenBytesForUpdate", FileKind::Content, Bytes(10, 0x5A), Update(), StatusCode::FileInvalid,
         kInvalidText},
        {"TenBytesWithoutValidation", FileKind::Content, Bytes(10, 0x5A), EraseOnly(),
         StatusCode::FileCheckPass, kPassText},
        {"BrokenImageWithoutValidation", FileKind::Content, BrokenImage(), EraseOnly(),
         StatusCode::FileCheckPass, kPassText},
        {"EmptyFileWithoutValidation", FileKind::Content, Bytes{}, EraseOnly(),
         StatusCode::FileCheckPass, kPassText},
        {"RegisterTableOnlyShortFile", FileKind::Content, Bytes(255, 1), RegisterTableOnly(),
         StatusCode::FileInvalid, kInvalidText},
        {"RegisterTableOnlyEmptyFile", FileKind::Content, Bytes{}, RegisterTableOnly(),
         StatusCode::FileInvalid, kInvalidText},
        {"RegisterTableOnlyWholeTable", FileKind::Content, Bytes(256, 1), RegisterTableOnly(),
         StatusCode::FileCheckPass, kPassText},
        {"MissingFile",
         FileKind::None,
         {},
         Update(),
         StatusCode::FileOpenFail,
         "Can't open file: %s!!!"},
        {"DirectoryInsteadOfFile",
         FileKind::Directory,
         {},
         EraseOnly(),
         StatusCode::FileOpenFail,
         "Can't open file: %s!!!"},
        {"LargerThanMemoryAllows",
         FileKind::Content,
         Bytes(200, 0),
         {.updateFirmware = false, .registerTableOnly = false, .allocationLimit = 199},
         StatusCode::FileMemoryFail,
         "Allocate memory for SPI ROM file fail!!!"},
        {"JustFitsMemory",
         FileKind::Content,
         Bytes(200, 0),
         {.updateFirmware = false, .registerTableOnly = false, .allocationLimit = 200},
         StatusCode::FileCheckPass,
         kPassText},
    };
}

// Fills in the first "%s" only and returns a text without one unchanged, so pass and memory
// messages can go through it as well.
std::string WithPath(std::string text, const std::string& path) {
    if (const auto at = text.find("%s"); at != std::string::npos) {
        text.replace(at, 2, path);
    }
    return text;
}

class CheckFirmwareFileTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckFirmwareFileTest, GivesResultAndText) {
    const CheckCase& tc = GetParam();
    test::TempDir dir;
    // The name contains a space, so the messages are also tested with such a path. For
    // FileKind::None nothing is created here and opening has to fail.
    std::string path = Utf8FromPath(dir.Path() / "fw image.bin");
    if (tc.kind == FileKind::Content) {
        path = Utf8FromPath(dir.Write("fw image.bin", tc.content));
    } else if (tc.kind == FileKind::Directory) {
        std::filesystem::create_directory(PathFromUtf8(path));
    }

    // A previous image is replaced whatever the outcome.
    FirmwareImage image{"old.bin", Bytes(64, 0xEE), 64};
    std::vector<std::string> shown;
    const StatusCode result = CheckFirmwareFile(
        path, tc.options, true, [&](std::string_view text) { shown.emplace_back(text); }, image);

    EXPECT_EQ(result, tc.result);
    // Exactly one message is expected per check; stopping here also keeps shown[0] from reading an
    // empty vector.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], WithPath(tc.text, path));
    // The new path is stored on failure too, so a filled path does not mean that data was loaded.
    EXPECT_EQ(image.path, path);
    if (tc.result == StatusCode::FileCheckPass) {
        EXPECT_EQ(image.data, tc.content);
        EXPECT_EQ(image.size, tc.content.size());
    } else {
        EXPECT_TRUE(image.data.empty());
        EXPECT_EQ(image.size, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, CheckFirmwareFileTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// An empty path has its own status and message, distinct from a file that can't be opened, and it
// still clears the previous path and data.
TEST(CheckFirmwareFileEmptyPathTest, IsMissingWithoutOpening) {
    FirmwareImage image{"old.bin", Bytes(4, 1), 4};
    std::vector<std::string> shown;
    const StatusCode result = CheckFirmwareFile(
        "", Update(), true, [&](std::string_view t) { shown.emplace_back(t); }, image);
    EXPECT_EQ(result, StatusCode::FileMissing);
    EXPECT_EQ(shown, std::vector<std::string>{"An Ombrel/R ROM file must be designated!!!"});
    EXPECT_TRUE(image.path.empty());
    EXPECT_TRUE(image.data.empty());
}

TEST(CheckFirmwareFileQuietTest, ShowsNothingWhenNotAsked) {
    test::TempDir dir;
    const std::string path = Utf8FromPath(dir.Write("fw.bin", ValidImage()));
    FirmwareImage image;
    int calls = 0;
    EXPECT_EQ(CheckFirmwareFile(
                  path, Update(), false, [&](std::string_view) { ++calls; }, image),
              StatusCode::FileCheckPass);
    // The appended letter names a file that doesn't exist, so silence is tested on a failure as
    // well as on a pass.
    EXPECT_EQ(CheckFirmwareFile(
                  path + "x", Update(), false, [&](std::string_view) { ++calls; }, image),
              StatusCode::FileOpenFail);
    EXPECT_EQ(calls, 0);
    // No callback at all is fine too.
    EXPECT_EQ(CheckFirmwareFile(path, Update(), true, {}, image), StatusCode::FileCheckPass);
}

#if !defined(_WIN32)
// FIFOs, sockets and device nodes are POSIX files.
// Runs the check on a thread of its own, so that a check that blocks fails the test instead of
// hanging it: nullopt when it has not returned within the guard time.
std::optional<StatusCode> CheckWithHangGuard(const std::string& path, std::string& shown) {
    struct Outcome {
        StatusCode result;
        std::string text;
    };
    // Shared with the thread because a blocked check outlives this function: the thread keeps its
    // own reference to the promise and its own copy of the path, and touches no local of the
    // caller.
    auto done = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> outcome = done->get_future();
    std::thread([done, path] {
        FirmwareImage image;
        Outcome o{};
        o.result = CheckFirmwareFile(
            path, EraseOnly(), true, [&](std::string_view t) { o.text = t; }, image);
        done->set_value(o);
    }).detach();
    if (outcome.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        return std::nullopt;
    }
    Outcome o = outcome.get();
    shown = o.text;
    return o.result;
}

TEST(CheckFirmwareFileSpecialTest, NeverBlocksOnAFileThatIsNotRegular) {
    test::TempDir dir;
    const std::string fifo = (dir.Path() / "fifo").string();
    // Opening a FIFO for reading normally blocks until a writer opens it, and no writer exists
    // here. The link below leads to the same FIFO by another name.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifoLink = (dir.Path() / "fifo-link").string();
    std::filesystem::create_symlink(fifo, fifoLink);

    const std::string socketPath = (dir.Path() / "sock").string();
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that a zero byte from the initialised struct remains after the copied
    // path, as copy writes no terminator.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(sock, 1), 0);

    // An empty regular file passes under EraseOnly, so /dev/null must be refused for its kind and
    // not for having no bytes; /dev/zero would never reach an end when read.
    std::vector<std::string> paths{fifo,        fifoLink,    socketPath,
                                   "/dev/zero", "/dev/null", dir.Path().string()};
    if (std::filesystem::exists("/dev/tty")) {
        paths.push_back("/dev/tty");
    }
    for (const std::string& path : paths) {
        std::string shown;
        const std::optional<StatusCode> result = CheckWithHangGuard(path, shown);
        if (!result) {
            ADD_FAILURE() << path << ": the check did not return";
            // Opening the write end releases a reader waiting in open, and closing it gives that
            // reader end of file.
            if (path == fifo || path == fifoLink) {
                // Let the blocked reader go, so the test can end.
                const int writer = ::open(fifo.c_str(), O_WRONLY);
                ::close(writer);
            }
            // There is no status to compare after a timeout, and dereferencing the empty optional
            // would be undefined.
            continue;
        }
        EXPECT_EQ(*result, StatusCode::FileOpenFail) << path;
        EXPECT_EQ(shown, "Can't open file: " + path + "!!!");
    }
    ::close(sock);
}
#endif

// Codes are given as plain integers, so a renumbered enumerator shows up as a wrong text. Numbers
// whose text is "None", including -1, still count as Fail; only 0 is Neutral, and only 5 and 10
// are Pass.
TEST(StatusCodeTest, TextsAndClasses) {
    struct Row {
        int code;
        std::string_view text;
        ResultClass cls;
    };
    const Row rows[] = {
        {0, "No operations.", ResultClass::Neutral},
        {1, "Init SPI controller fail.", ResultClass::Fail},
        {2, "Get SPI control Grant fail.", ResultClass::Fail},
        {3, "Can't detect SPI flash ROM.", ResultClass::Fail},
        {4, "Erase SPI flash ROM fail.", ResultClass::Fail},
        {5, "Erase SPI flash ROM pass.", ResultClass::Pass},
        {6, "SPI ROM capacity less than ROM file.", ResultClass::Fail},
        {7, "None", ResultClass::Fail},
        {8, "None", ResultClass::Fail},
        {9, "Update SPI flash ROM fail.", ResultClass::Fail},
        {10, "Update SPI flash ROM pass.", ResultClass::Pass},
        {11, "Can't open the file", ResultClass::Fail},
        {12, "Allocate memory fail.", ResultClass::Fail},
        {13, "Not a valid ROM file.", ResultClass::Fail},
        {14, "A ROM file must be designated.", ResultClass::Fail},
        {15, "None", ResultClass::Fail},
        {16, "None", ResultClass::Fail},
        {17, "No device to operate.", ResultClass::Fail},
        {18, "None", ResultClass::Fail},
        {-1, "None", ResultClass::Fail},
    };
    for (const Row& row : rows) {
        const auto code = static_cast<StatusCode>(row.code);
        EXPECT_EQ(StatusText(code), row.text) << row.code;
        EXPECT_EQ(StatusClass(code), row.cls) << row.code;
    }
}

} // namespace
} // namespace nimbrel
