// The recovery store's folder and files on a POSIX file system: what it trusts, what it
// refuses, and what its writes leave behind.
#include "platform/linux/PosixRecoveryStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel::linux_platform {
namespace {

using test::TempDir;

// Uses lstat, so a link would report its own mode and not its target's. The mask drops the file
// type and keeps the permission, set-ID and sticky bits.
mode_t ModeOf(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(PosixRecoveryStore, WritesPrivateRecordsInAPrivateFolder) {
    TempDir root;
    // Neither state nor recovery exists yet, so the first Write has to create both levels. Until
    // then a Read gives Missing and List is empty, without an error.
    const auto folder = root.Path() / "state" / "recovery";
    PosixRecoveryStore store(folder);
    std::string bytes, problem;
    EXPECT_EQ(store.Read("03-00-0.json", bytes, problem), RecoveryRead::Missing);
    EXPECT_TRUE(store.List().empty());

    ASSERT_TRUE(store.Write("03-00-0.json", "first", problem)) << problem;
    // Write replaces a record of the same name, whereas Rename below refuses a name that is taken.
    ASSERT_TRUE(store.Write("03-00-0.json", "second", problem)) << problem;
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder / "03-00-0.json"), 0600u);
    ASSERT_EQ(store.Read("03-00-0.json", bytes, problem), RecoveryRead::Read) << problem;
    EXPECT_EQ(bytes, "second");

    // What a write cut short leaves is no record.
    test::WriteText(folder / "04-00-0.json.tmp", "half");
    EXPECT_EQ(store.List(), std::vector<std::string>{"03-00-0.json"});

    ASSERT_TRUE(store.Write("04-00-0.json", "other", problem)) << problem;
    EXPECT_FALSE(store.Rename("03-00-0.json", "04-00-0.json", problem)); // never replaces
    ASSERT_TRUE(store.Rename("03-00-0.json", "03-00-0.aside-1.json", problem)) << problem;
    // Vectors compare in order, so List must return the names sorted and not as the folder happens
    // to yield them.
    EXPECT_EQ(store.List(), (std::vector<std::string>{"03-00-0.aside-1.json", "04-00-0.json"}));
    EXPECT_TRUE(store.Remove("04-00-0.json", problem)) << problem;
    EXPECT_TRUE(store.Remove("04-00-0.json", problem)) << problem; // gone already
    EXPECT_EQ(store.List(), std::vector<std::string>{"03-00-0.aside-1.json"});
}

TEST(PosixRecoveryStore, RefusesNamesThatAreNotPlainFileNames) {
    TempDir root;
    PosixRecoveryStore store(root.Path() / "recovery");
    std::string bytes, problem;
    // Covers a path to the parent, a leading dot, a subfolder and an empty name. Read must answer
    // Untrusted for these, not Missing, even though no such file exists.
    for (const char* name : {"../x.json", ".hidden.json", "a/b.json", ""}) {
        EXPECT_FALSE(store.Write(name, "x", problem)) << name;
        EXPECT_EQ(store.Read(name, bytes, problem), RecoveryRead::Untrusted) << name;
    }
}

// Something at the record's name or at the folder that breaks a rule: never read, and the
// reason names it.
struct PlantCase {
    const char* name;
    std::function<void(const std::filesystem::path& folder, const std::filesystem::path& outside)>
        plant;
    const char* reason;
    bool writable; // whether the store may still write there: the folder itself is not refused
};

const PlantCase kPlants[] = {
    {"LinkAtTheRecord",
     [](const auto& folder, const auto& outside) {
         // The target is a regular file with mode 0600, so the link itself is the only thing left
         // to object to.
         std::filesystem::create_symlink(outside, folder / "03-00-0.json");
     },
     "is a link", true},
    {"WritableByTheGroup",
     [](const auto& folder, const auto&) {
         test::WriteText(folder / "03-00-0.json", "{}");
         ::chmod((folder / "03-00-0.json").c_str(), 0660);
     },
     "may be written by others (mode 0660)", true},
    {"LargerThanAnyRecord",
     [](const auto& folder, const auto&) {
         // This is 1048577 bytes, one more than 1 MiB. Setting the mode to 0600 afterwards keeps
         // the group-write rule from being the reason, whatever the umask.
         test::WriteText(folder / "03-00-0.json", std::string((1 << 20) + 1, ' '));
         ::chmod((folder / "03-00-0.json").c_str(), 0600);
     },
     "too large for a record", true},
    {"FolderIsAFile",
     [](const auto& folder, const auto&) {
         // The folder already holds other.json, so it must be removed with its contents before a
         // file can take its name.
         std::filesystem::remove_all(folder);
         test::WriteText(folder, "not a folder");
     },
     "is not a folder", false},
    {"Fifo",
     [](const auto& folder, const auto&) { ::mkfifo((folder / "03-00-0.json").c_str(), 0600); },
     "not a regular file", true},
    {"FolderWritableByTheGroup",
     [](const auto& folder, const auto&) { ::chmod(folder.c_str(), 0770); },
     "may be written by others", false},
    {"ParentIsAFile",
     [](const auto& folder, const auto&) {
         std::filesystem::remove_all(folder.parent_path());
         test::WriteText(folder.parent_path(), "not a folder");
     },
     "Not a directory", false},
    {"FolderIsALink",
     [](const auto& folder, const auto& outside) {
         std::filesystem::remove_all(folder);
         // The link leads to a real, empty folder. A store that followed it would report Missing,
         // so Untrusted shows that the link was noticed.
         std::filesystem::create_directory(outside.parent_path() / "elsewhere");
         std::filesystem::create_directory_symlink(outside.parent_path() / "elsewhere", folder);
     },
     "is a link", false},
};

class PlantedTest : public ::testing::TestWithParam<PlantCase> {};

TEST_P(PlantedTest, IsNeverTrusted) {
    const PlantCase& tc = GetParam();
    TempDir root;
    const auto folder = root.Path() / "state" / "recovery";
    PosixRecoveryStore store(folder);
    std::string bytes, problem;
    ASSERT_TRUE(store.Write("other.json", "x", problem)) << problem;
    const auto outside = root.Path() / "outside.json";
    test::WriteText(outside, "{\"secret\":1}");
    ::chmod(outside.c_str(), 0600);
    tc.plant(folder, outside);

    EXPECT_EQ(store.Read("03-00-0.json", bytes, problem), RecoveryRead::Untrusted);
    EXPECT_TRUE(bytes.empty());
    EXPECT_NE(problem.find(tc.reason), std::string::npos) << problem;
    problem.clear();
    EXPECT_EQ(store.Usable(problem), tc.writable) << problem;
    if (!tc.writable) {
        // A refused folder holds no records, and nothing in it is renamed or removed.
        EXPECT_NE(problem.find(tc.reason), std::string::npos) << problem;
        EXPECT_TRUE(store.List().empty());
        EXPECT_FALSE(store.Rename("03-00-0.json", "03-00-0.aside-1.json", problem));
        problem.clear();
        EXPECT_FALSE(store.Remove("other.json", problem));
        EXPECT_NE(problem.find(tc.reason), std::string::npos) << problem;
    } else {
        // Whatever stands at the record's name can be set aside, as itself.
        EXPECT_EQ(store.List(), (std::vector<std::string>{"03-00-0.json", "other.json"}));
        ASSERT_TRUE(store.Rename("03-00-0.json", "03-00-0.aside-1.json", problem)) << problem;
        EXPECT_EQ(store.List(), (std::vector<std::string>{"03-00-0.aside-1.json", "other.json"}));
        EXPECT_EQ(store.Read("03-00-0.aside-1.json", bytes, problem), RecoveryRead::Untrusted);
        EXPECT_TRUE(store.Remove("03-00-0.aside-1.json", problem)) << problem;
        EXPECT_EQ(store.List(), std::vector<std::string>{"other.json"});
    }
    problem.clear();
    EXPECT_EQ(store.Write("03-00-0.json", "mine", problem), tc.writable) << problem;
    if (!tc.writable) {
        EXPECT_FALSE(problem.empty());
    }
    // Whatever happened, nothing outside the folder was written through a link.
    EXPECT_EQ(test::ReadText(outside), "{\"secret\":1}");
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedTest, ::testing::ValuesIn(kPlants),
                         [](const auto& info) { return std::string(info.param.name); });

// A record is a few kilobytes: up to the limit it is read as written; beyond it, it is neither
// written nor read, so a record the store took is one it will hand out again.
TEST(PosixRecoveryStore, RecordsUpToOneMebibyte) {
    TempDir root;
    const auto folder = root.Path() / "recovery";
    PosixRecoveryStore store(folder);
    std::string bytes, problem;
    const std::string largest((1 << 20), 'r');
    ASSERT_TRUE(store.Write("03-00-0.json", largest, problem)) << problem;
    ASSERT_EQ(store.Read("03-00-0.json", bytes, problem), RecoveryRead::Read) << problem;
    EXPECT_EQ(bytes, largest);

    EXPECT_FALSE(store.Write("03-00-0.json", largest + 'r', problem));
    EXPECT_NE(problem.find("too large for a record"), std::string::npos) << problem;
    ASSERT_EQ(store.Read("03-00-0.json", bytes, problem), RecoveryRead::Read) << problem;
    EXPECT_EQ(bytes, largest); // the old record as it was
    EXPECT_EQ(store.List(), std::vector<std::string>{"03-00-0.json"});
}

// A record is the running user's own however the umask left its bits: the store sets the
// modes it needs, and reads any record nobody else may write.
TEST(PosixRecoveryStore, ModesDoNotDependOnTheUmask) {
    TempDir root;
    const auto folder = root.Path() / "recovery";
    PosixRecoveryStore store(folder);
    std::string bytes, problem;
    // This umask strips the owner's write bit and everything for group and others: 0700 would
    // become 0500 and 0600 would become 0400. The modes checked below therefore come out right
    // only if the store sets them explicitly.
    const mode_t saved = ::umask(0277);
    // The result is kept and asserted later. The umask belongs to the whole process, and a failing
    // ASSERT returns at once, which would leave it changed for later tests.
    const bool written = store.Write("03-00-0.json", "x", problem);
    ::umask(saved);
    ASSERT_TRUE(written) << problem;
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder / "03-00-0.json"), 0600u);
    // Covers a record its owner cannot write and one that everybody may read; neither bit matters
    // to Read.
    for (const mode_t mode : {0400, 0600, 0644}) {
        ::chmod((folder / "03-00-0.json").c_str(), mode);
        EXPECT_EQ(store.Read("03-00-0.json", bytes, problem), RecoveryRead::Read)
            << std::oct << mode << ": " << problem;
        EXPECT_EQ(bytes, "x");
    }
}

TEST(PosixRecoveryStore, ARecordOfAnotherUserIsNotTrusted) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another user";
    }
    TempDir root;
    PosixRecoveryStore store(root.Path() / "recovery");
    std::string bytes, problem;
    ASSERT_TRUE(store.Write("03-00-0.json", "x", problem)) << problem;
    // The mode stays as the store set it, so ownership is the only rule broken. Changing the owner
    // needs root, hence the skip above.
    ASSERT_EQ(::chown((root.Path() / "recovery" / "03-00-0.json").c_str(), 65534, 65534), 0);
    EXPECT_EQ(store.Read("03-00-0.json", bytes, problem), RecoveryRead::Untrusted);
    EXPECT_NE(problem.find("not owned by the running user"), std::string::npos) << problem;
}

} // namespace
} // namespace nimbrel::linux_platform
