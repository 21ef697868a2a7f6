// A locked-down kernel and the other refusals of the machine, on a fake sysfs tree whose file
// calls fail where a real kernel's would.
#include "FakeSysfs.h"
#include "FaultingFileCalls.h"

#include "app/AccessNotes.h"
#include "hw/ControllerAccess.h"
#include "platform/linux/KernelLockdown.h"
#include "platform/linux/LinuxVeskIo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::test {
namespace {

using linux_platform::LinuxVeskIo;
namespace fs = std::filesystem;

// Runs the Linux access layer against a fake sysfs tree and checks how it meets refusals. A test
// plants a lockdown text or a failing file call, loads a LinuxVeskIo, then asks for a config write
// or a register mapping. It compares what came back with the calls counted and the problems
// recorded. Two outcomes are kept apart: a lockdown, read from the file or told by an EPERM, ends
// later writes and mappings, while other errors are reported for the controller without that
// conclusion. Failures and texts are planted before loading.
constexpr std::uint64_t kBar = 0xF7A00000;
// One page into the 0x4000-byte BAR, so a 4096-byte mapping covers offsets 0x1000 to 0x1FFF and
// stays inside it.
constexpr std::uint64_t kWindow = kBar + 0x1000;
constexpr PciLocation kAt{3, 0, 0};

// A controller in D3hot whose first capability is power management (control/status at 0x44).
fs::path AddSleepingController(FakeSysfs& sys) {
    // The vendor id is stored low byte first, so reading config offset 0 gives 0xA5. The tests use
    // that byte as proof that reads work.
    FakePciFunction f;
    f.name = "0000:03:00.0";
    f.vendorId = 0xE1A5;
    f.deviceId = 0xC512;
    f.bars = {FakeBar{0, kBar, 0x4000}};
    const fs::path dir = sys.AddFunction(f);
    std::vector<std::uint8_t> config = ReadBytes(dir / "config");
    // The capability pointer at 0x34 leads to 0x40, where id 0x01 is power management and the next
    // pointer 0x00 ends the list. The low two bits at 0x44 hold the power state, and 3 is D3hot.
    // Without this chain EnsurePowerStateD0 would find no state to change.
    config[0x34] = 0x40;
    config[0x40] = 0x01;
    config[0x41] = 0x00;
    config[0x44] = 0x03;
    WriteBytes(dir / "config", config);
    return dir;
}

class LockdownTest : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = AddSleepingController(sys_); }
    // Builds and loads a fresh io over the fixture's tree and call recorder. A test that needs a
    // lockdown text or a failing call sets it up first, so that loading already meets it. A second
    // call would replace io_ and leave the earlier reference dangling.
    LinuxVeskIo& Loaded() {
        io_ = std::make_unique<LinuxVeskIo>(linux_platform::LinuxVeskIoOptions{
            sys_.Root(), sys_.WriteProcStatus(kAllCaps), &calls_});
        io_->LoadVeskIODriver();
        return *io_;
    }
    // The path starts with "sys/" because WriteFile works from the folder above Root(), which is
    // itself the sys folder.
    void SetLockdown(std::string_view text) {
        sys_.WriteFile("sys/kernel/security/lockdown", text);
    }
    std::vector<std::uint8_t> Config() const { return ReadBytes(dir_ / "config"); }
    // Counts attempts, not successes: a pwrite that fails with EPERM still counts as one. Zero
    // therefore means that the write was held back before it reached the file.
    int Writes() const { return calls_.Attempts(FileCall::Pwrite, "config"); }
    int MapOpens() const { return calls_.Attempts(FileCall::OpenForWriting, "resource0"); }

    FakeSysfs sys_;
    fs::path dir_;
    // Declared before io_, which holds a pointer to it. Members are destroyed in reverse order, so
    // io_ goes first and never outlives the recorder.
    FaultingFileCalls calls_;
    std::unique_ptr<LinuxVeskIo> io_;
};

// Keeps the order and the duplicates, so one comparison checks both the number and the kinds of
// problems before a test indexes into the list.
std::vector<AccessProblemKind> Kinds(const std::vector<AccessProblem>& problems) {
    std::vector<AccessProblemKind> kinds;
    for (const AccessProblem& p : problems) {
        kinds.push_back(p.kind);
    }
    return kinds;
}

// Exactly one bracketed, known word gives a mode. No brackets, an unknown word, two bracketed
// words, a missing closing bracket and an empty text all give nullopt, which is not the same
// answer as None.
TEST(LockdownFile, TheBracketedWordIsTheModeInForce) {
    const struct {
        const char* text;
        std::optional<LockdownMode> mode;
    } cases[] = {
        {"[none] integrity confidentiality\n", LockdownMode::None},
        {"none [integrity] confidentiality\n", LockdownMode::Integrity},
        {"none integrity [confidentiality]\n", LockdownMode::Confidentiality},
        {"none integrity confidentiality\n", std::nullopt},
        {"none [sealed] confidentiality\n", std::nullopt},
        {"[none] [integrity]\n", std::nullopt},
        {"none [integrity", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linux_platform::ParseLockdownMode(c.text), c.mode) << c.text;
    }
}

struct ModeCase {
    const char* name;
    std::optional<const char*> text; // nullopt: no lockdown file
    bool lockedDown;
    // Empty in the rows without a lockdown, where the test returns before it looks for the word.
    const char* modeWord; // as the words name it
};

class LockdownModes : public LockdownTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(LockdownModes, ALockedDownKernelGetsNoWriteAndNoMapWhileReadsGoOn) {
    const ModeCase& c = GetParam();
    // The row without a text leaves the file absent, which must behave just like "[none]": full
    // access and no problem recorded.
    if (c.text) {
        SetLockdown(*c.text);
    }
    LinuxVeskIo& io = Loaded();
    ASSERT_TRUE(io.Loaded()) << io.LoadProblem();
    EXPECT_EQ(io.LockedDown(), c.lockedDown);
    // Reads must work in every mode, so this stands before the branch.
    EXPECT_EQ(io.PCI_Read_BYTE(3, 0, 0, 0), 0xA5);

    // Taken before the write, so that the locked branch can show the whole config space unchanged
    // and not just the byte at 0xF3.
    const std::vector<std::uint8_t> before = Config();
    io.PCI_Write_Byte(3, 0, 0, 0xF3, 0x5A);
    const MappedAddress window = io.MapVeskIO(kWindow, 4096);
    if (!c.lockedDown) {
        EXPECT_NE(window, 0U);
        EXPECT_EQ(Config()[0xF3], 0x5A);
        // One byte written is one pwrite, with no retry.
        EXPECT_EQ(Writes(), 1);
        EXPECT_TRUE(io.AccessProblems().empty());
        io.UnmapVeskIO(window, 4096);
        return;
    }
    // The refusal is checked at each stage: no address returned, no byte changed, no pwrite tried,
    // resource0 not opened for writing, no map call made and no mapping left on the books.
    EXPECT_EQ(window, 0U);
    EXPECT_EQ(Config(), before);
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(MapOpens(), 0);
    EXPECT_EQ(calls_.Attempts(FileCall::Map, "resource0"), 0);
    EXPECT_EQ(io.OpenMappings(), 0U);

    const std::vector<AccessProblem> problems = io.AccessProblems();
    // The config write and the mapping were both refused at 03:00.0, yet they share one entry.
    // With the kernel's own entry that makes two, not three.
    ASSERT_EQ(problems.size(), 2U);
    // The kernel's own word, then the refusal kept at the controller (one per location).
    EXPECT_EQ(problems[0].kind, AccessProblemKind::Lockdown);
    // A lockdown read from the file concerns the whole machine, so it names the file's path and no
    // controller.
    EXPECT_EQ(problems[0].location, std::nullopt);
    EXPECT_EQ(problems[0].path, (sys_.Root() / "kernel/security/lockdown").string());
    EXPECT_EQ(problems[1].kind, AccessProblemKind::Lockdown);
    EXPECT_EQ(problems[1].location, kAt);
    // The first refusal at a location is the one kept. The write came before the mapping, so the
    // entry says ConfigWrite.
    EXPECT_EQ(problems[1].operation, AccessOperation::ConfigWrite);
    EXPECT_EQ(AccessReasonAt(problems, kAt), "lockdown");
    // The machine-wide entry has no location and must not lend its reason to a controller that was
    // not refused.
    EXPECT_EQ(AccessReasonAt(problems, PciLocation{4, 0, 0}), std::nullopt);

    const std::string text = AccessProblemText(problems[0]);
    for (const char* words : {"The kernel is locked down", "usually because Secure Boot is on",
                              "The controllers' registers cannot be reached", "without lockdown",
                              "The tool cannot work around it"}) {
        EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
    }
    // The mode is looked for in quotes, as in "integrity", so the same word standing unquoted
    // elsewhere in the text would not satisfy the check.
    EXPECT_NE(text.find(std::string("\"") + c.modeWord + "\""), std::string::npos) << text;
    // Said once, however many refusals follow.
    AccessNotes notes;
    // Two lockdown problems go in and one text comes out: the controller's entry adds nothing to
    // what the kernel's entry already says.
    EXPECT_EQ(notes.Take(problems).size(), 1U);
    // A further refusal, made so that the next Take has a chance to repeat itself.
    io.MapVeskIO(kWindow, 4096);
    EXPECT_TRUE(notes.Take(io.AccessProblems()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, LockdownModes,
    ::testing::Values(
        ModeCase{"Missing", std::nullopt, false, ""},
        ModeCase{"None", "[none] integrity confidentiality\n", false, ""},
        ModeCase{"Integrity", "none [integrity] confidentiality\n", true, "integrity"},
        ModeCase{"Confidentiality", "none integrity [confidentiality]\n", true, "confidentiality"}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// The two cases fail at different steps, opening the file and reading it. Both must end in
// LockdownUnknown with the errno kept, and neither may stop the driver from loading.
TEST_F(LockdownTest, AnUnreadableLockdownFileIsSaidAndTheWorkGoesOn) {
    const struct {
        FileCall call;
        int error;
        const char* words;
    } cases[] = {
        {FileCall::OpenForReading, EACCES, "permission denied, EACCES"},
        {FileCall::Pread, EIO, "input/output error, EIO"},
    };
    for (const auto& c : cases) {
        // A recorder for each case, so that the open failure of the first does not hide the read
        // failure of the second. It is declared before io, which points to it.
        FaultingFileCalls calls;
        // The file really says integrity, so the check that LockedDown() is false shows that an
        // unread mode is not guessed at.
        SetLockdown("none [integrity] confidentiality\n");
        calls.Fail(c.call, "lockdown", c.error);
        LinuxVeskIo io({sys_.Root(), sys_.WriteProcStatus(kAllCaps), &calls});
        io.LoadVeskIODriver();
        ASSERT_TRUE(io.Loaded());
        EXPECT_FALSE(io.LockedDown());
        const std::vector<AccessProblem> problems = io.AccessProblems();
        ASSERT_EQ(Kinds(problems), std::vector{AccessProblemKind::LockdownUnknown});
        EXPECT_EQ(problems[0].errorNumber, c.error);
        const std::string text = AccessProblemText(problems[0]);
        EXPECT_NE(text.find("Cannot tell whether the kernel is locked down"), std::string::npos);
        EXPECT_NE(text.find(c.words), std::string::npos) << text;
        // The first sentence says "locked down" in two words, so this match has to come from
        // elsewhere in the text, such as the file's name.
        EXPECT_NE(text.find("lockdown"), std::string::npos) << text;
        // Not taken for a lockdown: the controller is reached.
        const MappedAddress window = io.MapVeskIO(kWindow, 4096);
        EXPECT_NE(window, 0U);
        io.UnmapVeskIO(window, 4096);
    }
    // A text that names no mode is as good as unreadable.
    SetLockdown("integrity\n");
    LinuxVeskIo& io = Loaded();
    ASSERT_EQ(Kinds(io.AccessProblems()), std::vector{AccessProblemKind::LockdownUnknown});
    EXPECT_NE(AccessProblemText(io.AccessProblems()[0]).find("names no known mode"),
              std::string::npos);
}

// The lockdown file may be missing or unreadable while the kernel still refuses: its first
// EPERM tells, and nothing is tried again.
TEST_F(LockdownTest, AnEpermOnAConfigWriteStopsThePowerStateChangeHalfWayNeverAfter) {
    // The failure stays in place for every config write, so Writes() would rise with each further
    // try. No lockdown file exists here, which is why LockedDown() starts out false.
    calls_.Fail(FileCall::Pwrite, "config", EPERM);
    LinuxVeskIo& io = Loaded();
    ASSERT_FALSE(io.LockedDown());
    ControllerRecord c;
    // Only the bus is set; device and function keep their defaults, and the location checked below
    // shows that they come to 03:00.0.
    c.bus = 3;
    EnsurePowerStateD0(io, c); // D3hot: control/status, then the command byte
    EXPECT_TRUE(io.LockedDown());
    EXPECT_EQ(Writes(), 1); // the command byte was not tried
    // The second call finds the lockdown already known and adds no attempt, so the count stays at
    // 1.
    EnsurePowerStateD0(io, c);
    EXPECT_EQ(Writes(), 1);
    // The EPERM came from a config write, but it closes the register path as well: resource0 is
    // not even opened.
    EXPECT_EQ(io.MapVeskIO(kWindow, 4096), 0U);
    EXPECT_EQ(MapOpens(), 0);

    const std::vector<AccessProblem> problems = io.AccessProblems();
    // One entry only. There is no file to give a machine-wide entry, and the refused mapping
    // shares the location of the refused write.
    ASSERT_EQ(Kinds(problems), std::vector{AccessProblemKind::Lockdown});
    EXPECT_EQ(problems[0].location, kAt);
    EXPECT_EQ(problems[0].errorNumber, EPERM);
    const std::string text = AccessProblemText(problems[0]);
    for (const char* words :
         {"The kernel refused to write the configuration space of", "03:00.0", "EPERM",
          "locked down", "Secure Boot", "The tool cannot work around it"}) {
        EXPECT_NE(text.find(words), std::string::npos) << words << "\n" << text;
    }
}

// The same rule from the other side: an EPERM on the map call must also stop config writes, and a
// second mapping must be refused without another map call.
TEST_F(LockdownTest, AnEpermOnTheRegisterMapIsALockdownToo) {
    calls_.Fail(FileCall::Map, "resource0", EPERM);
    LinuxVeskIo& io = Loaded();
    EXPECT_EQ(io.MapVeskIO(kWindow, 4096), 0U);
    EXPECT_TRUE(io.LockedDown());
    // The failed mapping must leave no entry behind that would later have to be unmapped.
    EXPECT_EQ(io.OpenMappings(), 0U);
    io.PCI_Write_Byte(3, 0, 0, 0x44, 0x00);
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(io.MapVeskIO(kWindow, 4096), 0U);
    EXPECT_EQ(calls_.Attempts(FileCall::Map, "resource0"), 1);
    const std::vector<AccessProblem> problems = io.AccessProblems();
    ASSERT_EQ(Kinds(problems), std::vector{AccessProblemKind::Lockdown});
    // The config write refused afterwards does not replace the first problem at this location, so
    // the entry still names the mapping.
    EXPECT_EQ(problems[0].operation, AccessOperation::MapRegisters);
    EXPECT_NE(AccessProblemText(problems[0]).find("The kernel refused to map the registers of"),
              std::string::npos);
}

struct ErrorCase {
    const char* name;
    FileCall call;
    // Names the file whose call fails and also picks the operation: "config" leads to a config
    // write, anything else to a mapping.
    const char* file;
    int error;
    AccessProblemKind kind;
    const char* reason;
    // Each of these must occur in the one text said; their order does not matter.
    std::vector<const char*> words;
};

class OtherErrors : public LockdownTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(OtherErrors, EachIsSaidOnceWithItsLocationAndItsOwnWords) {
    const ErrorCase& c = GetParam();
    calls_.Fail(c.call, c.file, c.error);
    LinuxVeskIo& io = Loaded();
    const bool onConfig = std::string(c.file) == "config";
    AccessNotes notes;
    std::vector<std::string> said;
    // The same failing operation runs twice. The second round must add neither a problem nor a
    // text.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (onConfig) {
            io.PCI_Write_Byte(3, 0, 0, 0x44, 0x00);
        } else {
            EXPECT_EQ(io.MapVeskIO(kWindow, 4096), 0U);
        }
        for (std::string& text : notes.Take(io.AccessProblems())) {
            said.push_back(std::move(text));
        }
    }
    // Only EPERM is read as a lockdown. EACCES, close as it is in meaning, is a matter of rights
    // and leaves the io open for further tries.
    EXPECT_FALSE(io.LockedDown());
    const std::vector<AccessProblem> problems = io.AccessProblems();
    ASSERT_EQ(Kinds(problems), std::vector{c.kind});
    EXPECT_EQ(problems[0].location, kAt);
    EXPECT_EQ(problems[0].operation,
              onConfig ? AccessOperation::ConfigWrite : AccessOperation::MapRegisters);
    EXPECT_EQ(AccessReasonAt(problems, kAt), c.reason);
    ASSERT_EQ(said.size(), 1U);
    for (const char* words : c.words) {
        EXPECT_NE(said[0].find(words), std::string::npos) << words << "\n" << said[0];
    }
    EXPECT_NE(said[0].find("03:00.0"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find(c.file), std::string::npos) << said[0];
    // Guards the wording too: a reader with a rights or device error must not be sent to look at
    // Secure Boot.
    EXPECT_EQ(said[0].find("locked down"), std::string::npos) << said[0];
}

// The kind follows the errno and not the operation: EACCES gives NoRights, ENODEV gives
// FunctionGone and EIO gives NoAnswer for writes and mappings alike. ENOENT on opening also means
// gone. EINVAL has no kind of its own, so it becomes Failed and its text gives the bare number, 22
// on Linux.
INSTANTIATE_TEST_SUITE_P(
    Calls, OtherErrors,
    ::testing::Values(ErrorCase{"ConfigWriteEacces",
                                FileCall::Pwrite,
                                "config",
                                EACCES,
                                AccessProblemKind::NoRights,
                                "noRights",
                                {"No rights", "EACCES", "as root"}},
                      ErrorCase{"ConfigOpenEacces",
                                FileCall::OpenForWriting,
                                "config",
                                EACCES,
                                AccessProblemKind::NoRights,
                                "noRights",
                                {"No rights", "configuration space"}},
                      ErrorCase{"ConfigWriteEnodev",
                                FileCall::Pwrite,
                                "config",
                                ENODEV,
                                AccessProblemKind::FunctionGone,
                                "functionGone",
                                {"The PCI function 03:00.0 went away", "ENODEV"}},
                      ErrorCase{"ConfigWriteEio",
                                FileCall::Pwrite,
                                "config",
                                EIO,
                                AccessProblemKind::NoAnswer,
                                "noAnswer",
                                {"did not answer", "EIO"}},
                      ErrorCase{"ConfigWriteEinval",
                                FileCall::Pwrite,
                                "config",
                                EINVAL,
                                AccessProblemKind::Failed,
                                "accessFailed",
                                {"failed", "error 22"}},
                      ErrorCase{"MapEacces",
                                FileCall::Map,
                                "resource0",
                                EACCES,
                                AccessProblemKind::NoRights,
                                "noRights",
                                {"No rights", "mapping its registers", "EACCES"}},
                      ErrorCase{"MapOpenEnoent",
                                FileCall::OpenForWriting,
                                "resource0",
                                ENOENT,
                                AccessProblemKind::FunctionGone,
                                "functionGone",
                                {"went away", "ENOENT"}},
                      ErrorCase{"MapEnodev",
                                FileCall::Map,
                                "resource0",
                                ENODEV,
                                AccessProblemKind::FunctionGone,
                                "functionGone",
                                {"went away", "ENODEV"}},
                      ErrorCase{"MapEio",
                                FileCall::Map,
                                "resource0",
                                EIO,
                                AccessProblemKind::NoAnswer,
                                "noAnswer",
                                {"did not answer", "mapping its registers", "EIO"}}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(LockdownTest, AFunctionWhoseConfigFileIsGoneIsNamedAtItsWrite) {
    LinuxVeskIo& io = Loaded();
    EXPECT_EQ(io.PCI_Read_BYTE(3, 0, 0, 0), 0xA5);
    // No call is made to fail here: the files themselves disappear after a successful read, so the
    // error comes from the fake tree as it stands.
    sys_.RemoveFunction("0000:03:00.0");
    io.PCI_Write_Byte(3, 0, 0, 0x44, 0x00);
    const std::vector<AccessProblem> problems = io.AccessProblems();
    ASSERT_EQ(Kinds(problems), std::vector{AccessProblemKind::FunctionGone});
    EXPECT_EQ(problems[0].location, kAt);
    // Reads of absent functions are what a scan is made of: never a problem.
    EXPECT_EQ(io.PCI_Read_BYTE(4, 0, 0, 0), 0xFF);
    // Still the one problem from the write, so the read of the absent 04:00.0, which gave 0xFF,
    // added none.
    EXPECT_EQ(io.AccessProblems().size(), 1U);
}

} // namespace
} // namespace nimbrel::test
