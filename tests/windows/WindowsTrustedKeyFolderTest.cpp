// The trusted-keys folder on Windows: the owner and access-list decision on descriptors as
// Windows ships them, and the folder under ProgramData as Wine reports its owners.
#include "platform/windows/WindowsTrustedKeyFolder.h"
#include "EveryoneMayWrite.h"
#include "WinTestSupport.h"
#include "image/SignatureTestData.h"
#include "platform/Utf8Path.h"
#include "platform/windows/GuardedObject.h"
#include "update/FirmwareFileCheck.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <iostream>
#include <string>

namespace nimbrel::windows_platform {
namespace {

// A security descriptor from its text form, freed with it.
class TextDescriptor {
  public:
    explicit TextDescriptor(const wchar_t* sddl) {
        EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                           &sd_, nullptr))
            << ::GetLastError();
    }
    ~TextDescriptor() { ::LocalFree(sd_); }
    TextDescriptor(const TextDescriptor&) = delete;
    TextDescriptor& operator=(const TextDescriptor&) = delete;
    PSID Owner() const {
        PSID owner = nullptr;
        BOOL defaulted = FALSE;
        ::GetSecurityDescriptorOwner(sd_, &owner, &defaulted);
        return owner;
    }
    PACL Dacl() const {
        PACL dacl = nullptr;
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        ::GetSecurityDescriptorDacl(sd_, &present, &dacl, &defaulted);
        return dacl;
    }
    PSECURITY_DESCRIPTOR Get() const { return sd_; }

  private:
    PSECURITY_DESCRIPTOR sd_ = nullptr;
};

// ProgramData as Windows ships it: the system's, users may add files and folders (not remove
// them), and what they make is their own (inherit-only "creator owner").
constexpr wchar_t kProgramData[] =
    L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;GA;;;CO)(A;OICI;0x1200a9;;;BU)"
    L"(A;CI;0x116;;;BU)";
// The program's folder as the recovery store makes it: administrators and the system full,
// users read.
constexpr wchar_t kProgramFolder[] =
    L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

struct DecisionCase {
    const char* name;
    const wchar_t* sddl;
    // What each rule says: "" when it passes, else the start of the reason.
    const char* keysFolder;
    const char* folderAbove;
};

void PrintTo(const DecisionCase& c, std::ostream* out) {
    *out << c.name;
}

class GuardDecision : public ::testing::TestWithParam<DecisionCase> {};

// The rule for the folders above the keys beside the one for the keys themselves.
TEST_P(GuardDecision, AboveTheKeysOthersMayAddButNotRemove) {
    const DecisionCase& c = GetParam();
    const TextDescriptor sd(c.sddl);
    ASSERT_NE(sd.Get(), nullptr);
    for (const auto& [rule, expected] : {std::pair{GuardRule::NobodyElseWrites, c.keysFolder},
                                         std::pair{GuardRule::EntriesStay, c.folderAbove}}) {
        const std::string why =
            GuardProblem(FILE_ATTRIBUTE_DIRECTORY, sd.Owner(), sd.Dacl(), nullptr, rule);
        EXPECT_EQ(why.rfind(expected, 0), 0u) << why;
        EXPECT_EQ(why.empty(), *expected == '\0') << why;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuardDecision,
    ::testing::Values(
        DecisionCase{"ProgramFolder", kProgramFolder, "", ""},
        // Users may add entries to ProgramData: fine above the keys, never for the keys.
        DecisionCase{"ProgramData", kProgramData, "may be written by S-1-5-32-545", ""},
        DecisionCase{"UsersMayDeleteInIt", L"O:SYD:P(A;;FA;;;SY)(A;;0x40;;;BU)",
                     "may be written by S-1-5-32-545",
                     "lets S-1-5-32-545 delete or rename what is in it, so the trusted keys "
                     "below it could be moved away"},
        DecisionCase{"EveryoneFull", L"O:BAD:P(A;;FA;;;BA)(A;;FA;;;WD)",
                     "may be written by S-1-1-0", "lets S-1-1-0 delete or rename"},
        DecisionCase{"OthersMayDeleteIt", L"O:BAD:P(A;;FA;;;BA)(A;;SD;;;BU)",
                     "may be written by S-1-5-32-545", "lets S-1-5-32-545 delete or rename"},
        DecisionCase{"OthersMayChangeTheList", L"O:BAD:P(A;;FA;;;BA)(A;;WD;;;BU)",
                     "may be written by S-1-5-32-545", "lets S-1-5-32-545 delete or rename"},
        DecisionCase{"OthersMayTakeIt", L"O:BAD:P(A;;FA;;;BA)(A;;WO;;;BU)",
                     "may be written by S-1-5-32-545", "lets S-1-5-32-545 delete or rename"},
        DecisionCase{"OwnedByUsers", L"O:BUD:P(A;;FA;;;BA)",
                     "is owned by S-1-5-32-545, not by the administrators or the system",
                     "is owned by S-1-5-32-545, not by the administrators or the system"}),
    [](const auto& info) { return std::string(info.param.name); });

// The way down from the top in a scratch tree <top>\a\trusted-keys, read as the bench does.
struct WayCase {
    const char* name;
    // Changes the tree (every folder made, one key in it) and says whether the case can be
    // built here.
    bool (*make)(const std::filesystem::path& top);
    bool present;
    const char* problem; // part of the folder problem, from a folder's name; "" when none
    std::size_t files;
};

void PrintTo(const WayCase& c, std::ostream* out) {
    *out << c.name;
}

class WayDown : public ::testing::TestWithParam<WayCase> {};

TEST_P(WayDown, EveryFolderFromTheTopIsOpenedAndJudged) {
    const WayCase& c = GetParam();
    const test::WinTempDir dir;
    const std::filesystem::path top = dir.Folder(L"top");
    const std::filesystem::path keys = dir.Folder(L"top\\a\\trusted-keys");
    test::WriteFileText(keys / L"maker.pub", test::kKeyA);
    if (!c.make(top)) {
        GTEST_SKIP() << "no symbolic link could be made here";
    }
    const KeyFolderRead read =
        WindowsTrustedKeyFolder(Utf8FromPath(keys), true, Utf8FromPath(top)).ReadKeyFiles();
    EXPECT_EQ(read.present, c.present);
    if (*c.problem == '\0') {
        EXPECT_EQ(read.folderProblem, "");
    } else {
        EXPECT_NE(read.folderProblem.find(std::string("\\") + c.problem), std::string::npos)
            << read.folderProblem;
    }
    EXPECT_EQ(read.files.size(), c.files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WayDown,
    ::testing::Values(
        WayCase{"AllFine", [](const std::filesystem::path&) { return true; }, true, "", 1},
        WayCase{"ParentIsAFile",
                [](const std::filesystem::path& t) {
                    std::filesystem::remove_all(t / L"a");
                    test::WriteFileText(t / L"a", "x");
                    return true;
                },
                true, "top\\a is not a folder", 0},
        // Whoever may delete in a folder above could move the keys away.
        WayCase{"EveryoneMayChangeTheParent",
                [](const std::filesystem::path& t) { return test::LetEveryoneWrite(t / L"a"); },
                true,
                "top\\a lets S-1-1-0 delete or rename what is in it, so the trusted keys below "
                "it could be moved away",
                0},
        WayCase{"EveryoneMayChangeTheTop",
                [](const std::filesystem::path& t) { return test::LetEveryoneWrite(t); }, true,
                "top lets S-1-1-0 delete or rename what is in it", 0},
        // ... and so, with the keys' folder gone, nothing says it was never there.
        WayCase{"KeysMovedAwayFromAnOpenParent",
                [](const std::filesystem::path& t) {
                    std::filesystem::rename(t / L"a" / L"trusted-keys", t / L"moved");
                    return test::LetEveryoneWrite(t / L"a");
                },
                true, "top\\a lets S-1-1-0 delete or rename", 0},
        // Missing below folders nobody else may empty: no keys were ever put there.
        WayCase{"ParentMissing",
                [](const std::filesystem::path& t) {
                    std::filesystem::remove_all(t / L"a");
                    return true;
                },
                false, "", 0},
        WayCase{"ParentIsALink",
                [](const std::filesystem::path& t) {
                    std::filesystem::rename(t / L"a", t / L"real");
                    // Wine 8 answers with success and makes nothing.
                    return ::CreateSymbolicLinkW((t / L"a").c_str(), (t / L"real").c_str(),
                                                 SYMBOLIC_LINK_FLAG_DIRECTORY) != 0 &&
                           ::GetFileAttributesW((t / L"a").c_str()) != INVALID_FILE_ATTRIBUTES;
                },
                true, "top\\a is a link; links are never followed", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WayDown, TheKeysMustLieInsideTheTop) {
    const test::WinTempDir dir;
    const std::filesystem::path keys = dir.Folder(L"keys");
    const KeyFolderRead read =
        WindowsTrustedKeyFolder(Utf8FromPath(keys), true, Utf8FromPath(dir.Path() / L"ke"))
            .ReadKeyFiles();
    EXPECT_TRUE(read.present);
    EXPECT_NE(read.folderProblem.find(" is not a full path inside "), std::string::npos)
        << read.folderProblem;
}

// C:\ProgramData\NimbrelWin\trusted-keys with one key, made for one test and removed after it
// (the prefix is shared with the other suites, which must not meet a key there).
class ProgramDataKeys {
  public:
    ProgramDataKeys()
        : programData_(ProgramDataFolder()), program_(PathFromUtf8(programData_) / L"NimbrelWin"),
          keys_(program_ / L"trusted-keys") {
        madeProgram_ = !std::filesystem::exists(program_);
        leftOver_ = std::filesystem::exists(keys_);
        if (leftOver_) {
            return;
        }
        std::filesystem::create_directories(keys_);
        test::WriteFileText(keys_ / L"maker.pub", test::kKeyA);
    }
    ~ProgramDataKeys() {
        if (leftOver_) {
            return;
        }
        std::error_code ec;
        std::filesystem::remove_all(keys_, ec);
        EXPECT_FALSE(ec) << ec.message();
        if (madeProgram_) {
            std::filesystem::remove(program_, ec);
        }
    }
    ProgramDataKeys(const ProgramDataKeys&) = delete;
    ProgramDataKeys& operator=(const ProgramDataKeys&) = delete;

    // A folder there before the test is not this test's to use or remove.
    bool LeftOver() const { return leftOver_; }
    const std::string& ProgramData() const { return programData_; }
    std::string Keys() const { return Utf8FromPath(keys_); }
    std::filesystem::path KeyFile() const { return keys_ / L"maker.pub"; }

  private:
    std::string programData_;
    std::filesystem::path program_;
    std::filesystem::path keys_;
    bool madeProgram_ = false;
    bool leftOver_ = false;
};

// The owner Wine reports for a path, as text.
std::string OwnerOf(const std::filesystem::path& path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS) {
        return "?";
    }
    LPWSTR text = nullptr;
    std::string out = "?";
    if (::ConvertSidToStringSidW(owner, &text)) {
        out.assign(text, text + ::wcslen(text));
        ::LocalFree(text);
    }
    ::LocalFree(sd);
    return out;
}

TEST(ProgramDataKeyFolder, TheLineMachineFormRefusesAKeyFolderTheWineUserOwns) {
    const ProgramDataKeys keys;
    ASSERT_FALSE(keys.LeftOver()) << keys.Keys() << " was there before the test";
    ASSERT_EQ(keys.Keys(), ProgramDataTrustedKeysFolder());
    ASSERT_NE(OwnerOf(keys.Keys()), "S-1-5-32-544") << "Wine now keeps owners: see the next test";

    // As the program reads it, from ProgramData down: the folders above, which Wine gives the
    // running user, pass; the keys' own folder, which the line-machine form wants the
    // administrators' or the system's, is refused, and with it every image.
    const KeyFolderRead machine =
        WindowsTrustedKeyFolder(keys.Keys(), false, keys.ProgramData()).ReadKeyFiles();
    EXPECT_TRUE(machine.present);
    EXPECT_EQ(machine.folderProblem, keys.Keys() + " is owned by " + OwnerOf(keys.Keys()) +
                                         ", not by the administrators or the system");
    EXPECT_TRUE(machine.files.empty());

    // The file check then refuses even an image the key signs, and keeps none of it.
    const test::WinTempDir dir;
    const std::filesystem::path image = dir.Path() / L"fw.bin";
    const std::vector<std::uint8_t> bytes = test::SignedBytes();
    test::WriteFileText(image, std::string(bytes.begin(), bytes.end()));
    test::WriteFileText(dir.Path() / L"fw.bin.minisig", test::kSignedByADigest);
    const WindowsTrustedKeyFolder folder(keys.Keys(), false, keys.ProgramData());
    FirmwareImage loaded;
    EXPECT_EQ(CheckFirmwareFile(Utf8FromPath(image), {.trustedKeys = &folder}, false, {}, loaded),
              StatusCode::FileInvalid);
    EXPECT_TRUE(loaded.data.empty());
    EXPECT_EQ(loaded.size, 0u);
    EXPECT_TRUE(loaded.signature.required);
    EXPECT_EQ(loaded.signature.reason,
              "the trusted-keys folder is refused: " + machine.folderProblem);
    // Nothing of the key folder was touched by the reading.
    EXPECT_EQ(test::ReadFileText(keys.KeyFile()), test::kKeyA);
}

// The same folder and key, owned (as Wine says) by the running user, read as the bench reads
// its keys: the whole way from ProgramData passes and the signed image loads.
TEST(ProgramDataKeyFolder, WithTheRunningUserTrustedTheSignedImagePasses) {
    const ProgramDataKeys keys;
    ASSERT_FALSE(keys.LeftOver()) << keys.Keys() << " was there before the test";
    const WindowsTrustedKeyFolder folder(keys.Keys(), true, keys.ProgramData());
    const KeyFolderRead read = folder.ReadKeyFiles();
    EXPECT_EQ(read.folderProblem, "");
    ASSERT_EQ(read.files.size(), 1u);
    EXPECT_EQ(read.files[0].text, test::kKeyA);

    const test::WinTempDir dir;
    const std::filesystem::path image = dir.Path() / L"fw.bin";
    const std::vector<std::uint8_t> bytes = test::SignedBytes();
    test::WriteFileText(image, std::string(bytes.begin(), bytes.end()));
    test::WriteFileText(dir.Path() / L"fw.bin.minisig", test::kSignedByADigest);
    FirmwareImage loaded;
    EXPECT_EQ(CheckFirmwareFile(Utf8FromPath(image), {.trustedKeys = &folder}, false, {}, loaded),
              StatusCode::FileCheckPass)
        << loaded.signature.reason;
    EXPECT_TRUE(loaded.signature.passed);
    EXPECT_EQ(loaded.signature.keyId, test::PrintedKeyId(test::kKeyA));
    EXPECT_EQ(loaded.data, bytes);
}

// A line machine's keys are the administrators'. Wine answers a change of owner with success
// but keeps deriving owners from the Unix files, so the line-machine form cannot pass here;
// should a Wine keep the owner, the check must then pass.
TEST(ProgramDataKeyFolder, OwnedByTheAdministratorsWhereWineKeepsTheOwner) {
    const ProgramDataKeys keys;
    ASSERT_FALSE(keys.LeftOver()) << keys.Keys() << " was there before the test";
    const TextDescriptor guarded(L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)");
    const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                      PROTECTED_DACL_SECURITY_INFORMATION;
    // Only what the test made is changed; the folders above are the prefix's.
    for (const std::filesystem::path& made : {PathFromUtf8(keys.Keys()), keys.KeyFile()}) {
        std::wstring path = made.wstring();
        EXPECT_EQ(::SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, what, guarded.Owner(),
                                          nullptr, guarded.Dacl(), nullptr),
                  static_cast<DWORD>(ERROR_SUCCESS))
            << made.string();
    }
    const KeyFolderRead read =
        WindowsTrustedKeyFolder(keys.Keys(), false, keys.Keys()).ReadKeyFiles();
    if (OwnerOf(keys.Keys()) == "S-1-5-32-544" && OwnerOf(keys.KeyFile()) == "S-1-5-32-544") {
        EXPECT_EQ(read.folderProblem, "");
        EXPECT_EQ(read.files.size(), 1u);
    } else {
        std::cout << "Wine reports " << keys.Keys() << " as owned by " << OwnerOf(keys.Keys())
                  << " after the change to S-1-5-32-544\n";
        EXPECT_EQ(read.folderProblem, keys.Keys() + " is owned by " + OwnerOf(keys.Keys()) +
                                          ", not by the administrators or the system");
    }
}

TEST(ProgramDataKeyFolder, NothingIsLeftInProgramData) {
    { const ProgramDataKeys keys; }
    EXPECT_FALSE(std::filesystem::exists(PathFromUtf8(ProgramDataTrustedKeysFolder())));
}

} // namespace
} // namespace nimbrel::windows_platform
