// The guard of the recovery store and the trusted-keys folder under Windows rules: the decision
// on security descriptors built here, and both refusing a folder others may write, as far as
// Wine keeps access lists.
#include "platform/windows/GuardedObject.h"
#include "EveryoneMayWrite.h"
#include "platform/Utf8Path.h"
#include "platform/windows/WindowsRecoveryStore.h"
#include "platform/windows/WindowsTrustedKeyFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace nimbrel::windows_platform {
namespace {

constexpr wchar_t kRunningUser[] = L"S-1-5-21-1-2-3-1001";

struct GuardCase {
    const char* name;
    const wchar_t* sddl;
    DWORD attributes;
    const char* problem; // start of the problem, or "" when the object may be used
    // The recovery store trusts the running user; the trusted-keys folder does not.
    bool runningUserTrusted = true;
};

// Administrators and the system full, users read: the store's own folder.
#define STORE_DACL L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"

const GuardCase kGuardCases[] = {
    {"AdministratorsOwnTheStore", L"O:BA" STORE_DACL, FILE_ATTRIBUTE_DIRECTORY, ""},
    {"SystemOwnsIt", L"O:SY" STORE_DACL, FILE_ATTRIBUTE_DIRECTORY, ""},
    {"TheRunningUserOwnsIt", L"O:S-1-5-21-1-2-3-1001" STORE_DACL, FILE_ATTRIBUTE_DIRECTORY, ""},
    {"UsersOwnIt", L"O:BU" STORE_DACL, FILE_ATTRIBUTE_DIRECTORY,
     "is owned by S-1-5-32-545, not by the administrators, the system or the running user"},
    {"AnotherUserOwnsIt", L"O:S-1-5-21-1-2-3-1002" STORE_DACL, FILE_ATTRIBUTE_DIRECTORY,
     "is owned by S-1-5-21-1-2-3-1002, not"},
    {"EveryoneMayWrite", L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)", FILE_ATTRIBUTE_DIRECTORY,
     "may be written by S-1-1-0"},
    {"UsersMayAddFiles", L"O:BAD:(A;;FA;;;BA)(A;;0x1200ab;;;BU)", FILE_ATTRIBUTE_DIRECTORY,
     "may be written by S-1-5-32-545"},
    {"AuthenticatedUsersGenericWrite", L"O:SYD:(A;;GW;;;AU)", FILE_ATTRIBUTE_DIRECTORY,
     "may be written by S-1-5-11"},
    {"AnotherUserMayChangeTheList", L"O:BAD:(A;;WD;;;S-1-5-21-1-2-3-1002)",
     FILE_ATTRIBUTE_DIRECTORY, "may be written by S-1-5-21-1-2-3-1002"},
    {"NoAccessListAtAll", L"O:BA", FILE_ATTRIBUTE_DIRECTORY, "has no access list"},
    {"AnEmptyListAdmitsNobody", L"O:BAD:P", FILE_ATTRIBUTE_DIRECTORY, ""},
    // Passed on to what is made inside only: it says nothing about the folder itself.
    {"InheritOnlyEntryForCreatorOwner", L"O:BA" STORE_DACL L"(A;OICIIO;FA;;;CO)",
     FILE_ATTRIBUTE_DIRECTORY, ""},
    {"ADenyEntryIsNoWrite", L"O:BA" STORE_DACL L"(D;;FA;;;WD)", FILE_ATTRIBUTE_DIRECTORY, ""},
    {"ALinkIsNeverUsed", L"O:BA" STORE_DACL,
     FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT,
     "is a link; links are never followed"},
    {"ARecordOfTheStore", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;SY)", FILE_ATTRIBUTE_NORMAL, ""},
    // Keys: the administrators or the system alone.
    {"AdministratorsOwnTheKeys", L"O:BA" STORE_DACL, FILE_ATTRIBUTE_DIRECTORY, "", false},
    {"SystemOwnsAKey", L"O:SYD:(A;;FA;;;SY)(A;;0x1200a9;;;BU)", FILE_ATTRIBUTE_NORMAL, "", false},
    {"TheRunningUserOwnsTheKeys", L"O:S-1-5-21-1-2-3-1001" STORE_DACL, FILE_ATTRIBUTE_DIRECTORY,
     "is owned by S-1-5-21-1-2-3-1001, not by the administrators or the system", false},
    {"TheRunningUserMayWriteAKey", L"O:BAD:(A;;FA;;;BA)(A;;FA;;;S-1-5-21-1-2-3-1001)",
     FILE_ATTRIBUTE_NORMAL, "may be written by S-1-5-21-1-2-3-1001", false},
    {"EveryoneMayWriteTheKeys", L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)", FILE_ATTRIBUTE_DIRECTORY,
     "may be written by S-1-1-0", false},
    {"AKeyFolderLink", L"O:BA" STORE_DACL, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT,
     "is a link; links are never followed", false},
};

TEST(GuardedObject, DecidesOnOwnerAccessListAndLinks) {
    PSID user = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(kRunningUser, &user));
    for (const GuardCase& c : kGuardCases) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1,
                                                                           &sd, nullptr))
            << c.name;
        PSID owner = nullptr;
        BOOL defaulted = FALSE, present = FALSE;
        PACL dacl = nullptr;
        ASSERT_TRUE(::GetSecurityDescriptorOwner(sd, &owner, &defaulted)) << c.name;
        ASSERT_TRUE(::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) << c.name;
        const std::string problem = GuardProblem(c.attributes, owner, present ? dacl : nullptr,
                                                 c.runningUserTrusted ? user : nullptr);
        if (std::string_view(c.problem).empty()) {
            EXPECT_EQ(problem, "") << c.name;
        } else {
            EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << c.name << ": " << problem;
        }
        ::LocalFree(sd);
    }
    ::LocalFree(user);
}

// An entry type the guard does not read (an allowing entry with a condition, as claims-based
// access lists hold) is never taken as harmless.
TEST(GuardedObject, AnEntryOfAnotherKindIsNotJudgedHarmless) {
    PSID admins = nullptr, other = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidW(L"BA", &admins));
    ASSERT_TRUE(::ConvertStringSidToSidW(L"S-1-5-21-1-2-3-1002", &other));
    alignas(DWORD) BYTE buffer[256] = {};
    PACL acl = reinterpret_cast<PACL>(buffer);
    ASSERT_TRUE(::InitializeAcl(acl, sizeof buffer, ACL_REVISION));
    ASSERT_TRUE(::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, admins));
    EXPECT_EQ(GuardProblem(FILE_ATTRIBUTE_DIRECTORY, admins, acl, nullptr), "");
    // Laid out as an allowing entry (header, mask, SID), only its type differs.
    alignas(DWORD) BYTE entry[64] = {};
    const DWORD sidLength = ::GetLengthSid(other);
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(entry);
    ace->Header.AceType = ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    ace->Header.AceSize = static_cast<WORD>(offsetof(ACCESS_ALLOWED_ACE, SidStart) + sidLength);
    ace->Mask = FILE_GENERIC_READ;
    ::CopySid(sidLength, &ace->SidStart, other);
    ASSERT_TRUE(::AddAce(acl, ACL_REVISION, MAXDWORD, entry, ace->Header.AceSize));
    EXPECT_EQ(GuardProblem(FILE_ATTRIBUTE_DIRECTORY, admins, acl, nullptr),
              "has an access entry of a kind this program does not judge (type 9)");
    ::LocalFree(admins);
    ::LocalFree(other);
}

using test::LetEveryoneWrite;

// The store made where none was, then refused once others may write its folder (or the
// recovery folder inside): nothing is written or read, and the reason names the folder.
TEST(GuardedObject, TheStoreRefusesAFolderOthersMayWrite) {
    for (const bool outer : {true, false}) {
        test::TempDir dir;
        const std::filesystem::path store = dir.Path() / L"NimbrelWin";
        const std::filesystem::path recovery = store / L"recovery";
        WindowsRecoveryStore guarded(Utf8FromPath(recovery), true);
        std::string problem;
        ASSERT_TRUE(guarded.Write("03-00-0.json", "{}", problem)) << problem;
        EXPECT_TRUE(guarded.Usable(problem)) << problem;
        ASSERT_EQ(guarded.List().size(), 1u);

        const std::filesystem::path opened = outer ? store : recovery;
        ASSERT_TRUE(LetEveryoneWrite(opened));
        EXPECT_FALSE(guarded.Usable(problem));
        EXPECT_EQ(problem,
                  Utf8FromPath(opened) + " may be written by S-1-1-0: nothing is kept there")
            << outer;
        problem.clear();
        EXPECT_FALSE(guarded.Write("04-00-0.json", "{}", problem));
        EXPECT_NE(problem.find("may be written by S-1-1-0"), std::string::npos) << problem;
        std::string bytes;
        EXPECT_EQ(guarded.Read("03-00-0.json", bytes, problem), RecoveryRead::Untrusted);
        EXPECT_TRUE(guarded.List().empty());
        EXPECT_FALSE(std::filesystem::exists(recovery / L"04-00-0.json"));
    }
}

// The trusted-keys folder with the bench's rule (the running user trusted, as Wine reports every
// owner as that user): a key others may write is set aside, a folder others may write leaves
// nothing trusted, each said with its path.
TEST(GuardedObject, TheKeyFolderSetsAsideWhatOthersMayWrite) {
    test::TempDir dir;
    const std::filesystem::path folder = dir.Path() / L"trusted-keys";
    std::filesystem::create_directory(folder);
    test::WriteText(folder / L"a.pub", "untrusted comment: a\nRWQ=\n");
    test::WriteText(folder / L"b.pub", "untrusted comment: b\nRWQ=\n");
    const WindowsTrustedKeyFolder keys(Utf8FromPath(folder), true, Utf8FromPath(folder));
    KeyFolderRead read = keys.ReadKeyFiles();
    EXPECT_EQ(read.folderProblem, "");
    EXPECT_EQ(read.files.size(), 2u);
    EXPECT_TRUE(read.refused.empty());

    ASSERT_TRUE(LetEveryoneWrite(folder / L"b.pub"));
    read = keys.ReadKeyFiles();
    EXPECT_EQ(read.folderProblem, "");
    ASSERT_EQ(read.files.size(), 1u);
    EXPECT_EQ(read.files[0].path, Utf8FromPath(folder / L"a.pub"));
    ASSERT_EQ(read.refused.size(), 1u);
    EXPECT_EQ(read.refused[0], Utf8FromPath(folder / L"b.pub") + ": may be written by S-1-1-0");

    ASSERT_TRUE(LetEveryoneWrite(folder));
    read = keys.ReadKeyFiles();
    EXPECT_TRUE(read.present);
    EXPECT_EQ(read.folderProblem, Utf8FromPath(folder) + " may be written by S-1-1-0");
    EXPECT_TRUE(read.files.empty());
    EXPECT_TRUE(read.refused.empty());
}

} // namespace
} // namespace nimbrel::windows_platform
