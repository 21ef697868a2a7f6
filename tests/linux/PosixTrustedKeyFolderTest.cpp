// The trusted-keys folder on a POSIX file system: which key files it hands on and which it
// sets aside, and when the folder itself is refused.
#include "platform/linux/PosixTrustedKeyFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace nimbrel::linux_platform {
namespace {

using test::TempDir;

// Builds real folders, files and links under a temporary root, has PosixTrustedKeyFolder read
// them, and checks what it reports. A fault in one file puts a reason in refused and leaves its
// neighbours usable, while a fault in the key folder or in a folder above it fills folderProblem
// and hands on no key. The cases therefore go from the files to the folder and then to the chain
// above it. Modes are set with chmod after creation, because the umask would otherwise decide
// them.
constexpr char kKey[] = "untrusted comment: k\nRWQ=\n";

struct FolderCase {
    const char* name;
    // Makes the key folder's contents (the folder exists, 0755, when it is called).
    std::function<void(const std::filesystem::path& folder)> make;
    // How many files are handed on; files skipped for their names count neither here nor in
    // refused.
    std::size_t files;
    // Matched by position, each as a part of the full reason, so a row lists as many entries as it
    // expects refusals.
    std::vector<std::string> refused; // the reasons, in name order
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.name;
}

// Writes a key file with exactly the given mode. A failed ASSERT here returns from this helper
// alone; the calling test goes on with the failure recorded.
void Key(const std::filesystem::path& file, mode_t mode) {
    test::WriteText(file, kKey);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
}

class KeyFiles : public ::testing::TestWithParam<FolderCase> {};

TEST_P(KeyFiles, HandsOnGuardedKeysAndSetsTheOthersAside) {
    TempDir root;
    const auto folder = root.Path() / "trusted-keys";
    std::filesystem::create_directory(folder);
    // With a umask of 002 the new folder would be 0775 and refused as a whole, and no row would
    // get as far as its files.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    GetParam().make(folder);
    // The files were made by this process, so its effective user is the owner to ask for. No top
    // folder is given, so the temporary folder's own parents are judged as well.
    const KeyFolderRead read = PosixTrustedKeyFolder(folder, ::geteuid()).ReadKeyFiles();
    EXPECT_TRUE(read.present);
    EXPECT_EQ(read.folderProblem, "");
    EXPECT_EQ(read.files.size(), GetParam().files);
    for (const KeyFileText& file : read.files) {
        // Every readable key in the table has the same text, so the contents can be checked
        // without pairing files with names.
        EXPECT_EQ(file.text, kKey) << file.path;
    }
    // Stops on a mismatch, since the loop below indexes both lists together.
    ASSERT_EQ(read.refused.size(), GetParam().refused.size());
    for (std::size_t i = 0; i < read.refused.size(); ++i) {
        EXPECT_NE(read.refused[i].find(GetParam().refused[i]), std::string::npos)
            << read.refused[i];
        // rfind with position 0 can match only at the start, so this asks whether the reason
        // begins with the folder's path.
        EXPECT_EQ(read.refused[i].rfind(folder.string(), 0), 0u) << read.refused[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyFiles,
    ::testing::Values(
        FolderCase{"Empty", [](const auto&) {}, 0, {}},
        FolderCase{"TwoKeys",
                   [](const auto& f) {
                       // Others may read a key but not write it, and an owner's write bit is not
                       // needed: 0644 and 0400 both pass.
                       Key(f / "a.pub", 0644);
                       Key(f / "b.pub", 0400);
                   },
                   2,
                   {}},
        // Not a key's name: left alone, neither read nor said.
        FolderCase{"OtherNames",
                   [](const auto& f) {
                       // All four are 0666, a mode that would be refused for a key. The empty
                       // refused list thus shows that the name is judged first: no .pub ending, a
                       // leading dot, a trailing tilde, a space.
                       Key(f / "README", 0666);
                       Key(f / ".hidden.pub", 0666);
                       Key(f / "a.pub~", 0666);
                       Key(f / "with space.pub", 0666);
                   },
                   0,
                   {}},
        FolderCase{"GroupWritable",
                   [](const auto& f) { Key(f / "a.pub", 0664); },
                   0,
                   {"may be written by group or others (mode 0664)"}},
        FolderCase{"WorldWritable",
                   [](const auto& f) {
                       // Only the write bit for others is wrong in 0646. The second key shows that
                       // one refused file does not take the rest of the folder with it.
                       Key(f / "a.pub", 0646);
                       Key(f / "b.pub", 0644);
                   },
                   1,
                   {"(mode 0646)"}},
        FolderCase{"Link",
                   [](const auto& f) {
                       // The target is the user's own and 0644, so it would pass by itself; being
                       // reached through a link is the only reason to refuse it.
                       Key(f.parent_path() / "elsewhere", 0644);
                       std::filesystem::create_symlink(f.parent_path() / "elsewhere", f / "a.pub");
                   },
                   0,
                   {"is a link; links are never followed"}},
        // A FIFO is never waited on.
        FolderCase{"Fifo",
                   [](const auto& f) { ASSERT_EQ(::mkfifo((f / "a.pub").c_str(), 0644), 0); },
                   0,
                   {"is not a regular file"}},
        FolderCase{"Folder",
                   [](const auto& f) { std::filesystem::create_directory(f / "a.pub"); },
                   0,
                   {"is not a regular file"}},
        FolderCase{"TooLarge",
                   [](const auto& f) {
                       test::WriteText(f / "a.pub", std::string(5000, 'x'));
                       // Owner and mode are in order, which leaves the 5000 bytes as the only
                       // ground for refusal.
                       ASSERT_EQ(::chmod((f / "a.pub").c_str(), 0644), 0);
                   },
                   0,
                   {"too large"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrustedKeyFolder, AKeyOfAnotherOwnerIsSetAside) {
    TempDir root;
    const auto folder = root.Path() / "trusted-keys";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    // The mode is in order, so ownership alone decides below.
    Key(folder / "a.pub", 0644);
    // The same files, judged for another owner: as if they were the running user's and the
    // rule asked for root, or the other way round.
    const uid_t other = ::geteuid() == 0 ? 1 : 0;
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Giving a file away takes root, so a file with a foreign owner inside a folder with the right
    // one is tested only then. Owner 0 is spelled "root" in the reason.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((folder / "a.pub").c_str(), 1, 1), 0);
        const KeyFolderRead read = PosixTrustedKeyFolder(folder, 0).ReadKeyFiles();
        // The folder passes and the file alone is set aside, so the reason is in refused and not
        // in folderProblem.
        ASSERT_EQ(read.refused.size(), 1u);
        EXPECT_NE(read.refused[0].find("is not owned by root"), std::string::npos)
            << read.refused[0];
    }
    // Now the requested owner differs from the user who made everything. That is a fault above the
    // level of single files, so it appears in folderProblem and no file is handed on.
    const KeyFolderRead read = PosixTrustedKeyFolder(folder, other).ReadKeyFiles();
    EXPECT_NE(read.folderProblem.find("is not owned by"), std::string::npos) << read.folderProblem;
    EXPECT_TRUE(read.files.empty());
}

struct BadFolderCase {
    const char* name;
    // Makes whatever stands at the folder's path. Unlike FolderCase::make, it is called when
    // nothing is there yet.
    std::function<void(const std::filesystem::path& folder)> make;
    const char* problem;
};

void PrintTo(const BadFolderCase& c, std::ostream* out) {
    *out << c.name;
}

class BadFolder : public ::testing::TestWithParam<BadFolderCase> {};

TEST_P(BadFolder, TrustsNothingInIt) {
    TempDir root;
    const auto folder = root.Path() / "trusted-keys";
    GetParam().make(folder);
    const KeyFolderRead read = PosixTrustedKeyFolder(folder, ::geteuid()).ReadKeyFiles();
    // Something stands at the path, even if it is a link or a plain file, so it counts as present.
    // A caller can tell this from a folder that was never made.
    EXPECT_TRUE(read.present);
    EXPECT_NE(read.folderProblem.find(GetParam().problem), std::string::npos) << read.folderProblem;
    // Where a row puts a key inside, that key would pass by itself; the folder's fault is enough
    // to withhold it.
    EXPECT_TRUE(read.files.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadFolder,
    ::testing::Values(BadFolderCase{"GroupWritable",
                                    [](const auto& f) {
                                        std::filesystem::create_directory(f);
                                        // Set outright because a common umask of 022 would take
                                        // the group's write bit away and leave nothing to refuse.
                                        ASSERT_EQ(::chmod(f.c_str(), 0775), 0);
                                        Key(f / "a.pub", 0644);
                                    },
                                    "may be written by group or others (mode 0775)"},
                      BadFolderCase{"Link",
                                    [](const auto& f) {
                                        // The real folder and its key meet every rule, so the link
                                        // at the expected path is the only fault.
                                        const auto real = f.parent_path() / "real";
                                        std::filesystem::create_directory(real);
                                        ASSERT_EQ(::chmod(real.c_str(), 0755), 0);
                                        Key(real / "a.pub", 0644);
                                        std::filesystem::create_directory_symlink(real, f);
                                    },
                                    "is a link; links are never followed"},
                      BadFolderCase{"File", [](const auto& f) { Key(f, 0644); },
                                    "is not a folder"}),
    [](const auto& info) { return std::string(info.param.name); });

// An absent folder is an ordinary state: present is false, and there is neither a problem nor a
// refusal to report.
TEST(TrustedKeyFolder, AMissingFolderAsksForNothing) {
    TempDir root;
    const KeyFolderRead read =
        PosixTrustedKeyFolder(root.Path() / "none", ::geteuid()).ReadKeyFiles();
    EXPECT_FALSE(read.present);
    EXPECT_EQ(read.folderProblem, "");
    EXPECT_TRUE(read.files.empty());
    EXPECT_TRUE(read.refused.empty());
}

// The folders above the keys, in a tree <top>/a/b/trusted-keys: whoever may rename an entry in
// one of them could move the keys away, so such a chain refuses every image, keys or none.
struct ChainCase {
    const char* name;
    // Changes the tree (all folders 0755, one key 0644, the running user's, when it is called).
    std::function<void(const std::filesystem::path& top)> make;
    // Set for rows that give a folder to another user; without root they are skipped, not failed.
    bool needsRoot;
    // False only where the keys are missing and all the folders left above them are in order. An
    // open parent makes it true even when the keys are gone.
    bool present;
    const char* problem; // part of it; "" when the keys are handed on
    std::size_t files;
};

void PrintTo(const ChainCase& c, std::ostream* out) {
    *out << c.name;
}

// Sets a mode past the umask and names the path on failure, which matters when it is called in a
// loop over the chain.
void Mode(const std::filesystem::path& path, mode_t mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

class FoldersAbove : public ::testing::TestWithParam<ChainCase> {};

TEST_P(FoldersAbove, AreJudgedFromTheTopDown) {
    const ChainCase& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "giving a folder to another user needs root";
    }
    TempDir root;
    const auto top = root.Path() / "top";
    const auto folder = top / "a" / "b" / "trusted-keys";
    std::filesystem::create_directories(folder);
    // Every level starts at 0755, so the one thing a row changes is the one thing that can be
    // refused.
    for (const auto& f : {top, top / "a", top / "a" / "b", folder}) {
        Mode(f, 0755);
    }
    Key(folder / "k.pub", 0644);
    c.make(top);
    // The third argument is where judging starts, and that folder is judged too, as the row that
    // opens top itself shows. Folders above it are left out, so the machine's temporary folder
    // cannot change the outcome.
    const KeyFolderRead read = PosixTrustedKeyFolder(folder, ::geteuid(), top).ReadKeyFiles();
    EXPECT_EQ(read.present, c.present);
    // An empty string is found in any text, so searching for it would pass whatever the problem
    // was. These rows ask for an empty problem instead.
    if (*c.problem == '\0') {
        EXPECT_EQ(read.folderProblem, "");
    } else {
        EXPECT_NE(read.folderProblem.find(c.problem), std::string::npos) << read.folderProblem;
    }
    EXPECT_EQ(read.files.size(), c.files);
}

// The first rows differ in one bit. With 01777 the sticky bit lets only an entry's owner, the
// folder's owner or root rename it, so the key is handed on; with 0777 anyone could move it, so
// nothing is.
INSTANTIATE_TEST_SUITE_P(
    Cases, FoldersAbove,
    ::testing::Values(
        ChainCase{"AllGuarded", [](const auto&) {}, false, true, "", 1},
        ChainCase{"StickyAndWritableByAll", [](const auto& t) { Mode(t / "a" / "b", 01777); },
                  false, true, "", 1},
        ChainCase{"ParentWritableByAll", [](const auto& t) { Mode(t / "a" / "b", 0777); }, false,
                  true,
                  "/a/b may be written by group or others without the sticky bit (mode 0777), "
                  "so the trusted keys below it could be moved away",
                  0},
        ChainCase{"GrandparentGroupWritable", [](const auto& t) { Mode(t / "a", 0775); }, false,
                  true, "/a may be written by group or others without the sticky bit (mode 0775)",
                  0},
        ChainCase{"TopWritableByAll", [](const auto& t) { Mode(t, 0757); }, false, true,
                  "/top may be written by group or others", 0},
        // The attack itself: the keys renamed away under a folder anyone may write.
        ChainCase{"KeysMovedAwayUnderAnOpenParent",
                  [](const auto& t) {
                      // Opening the parent is what makes the missing keys a problem. In the next
                      // row they are missing under 0755 folders, and that gives present false and
                      // no problem.
                      Mode(t / "a" / "b", 0777);
                      std::filesystem::rename(t / "a" / "b" / "trusted-keys", t / "gone");
                  },
                  false, true, "/a/b may be written by group or others", 0},
        ChainCase{"KeysMissingUnderGuardedParents",
                  [](const auto& t) { std::filesystem::remove_all(t / "a" / "b"); }, false, false,
                  "", 0},
        ChainCase{"ParentIsALink",
                  [](const auto& t) {
                      // The same folders and keys remain reachable under the old path, but now
                      // through a link, which is refused halfway down the chain as it is at the
                      // key folder.
                      std::filesystem::rename(t / "a" / "b", t / "real");
                      std::filesystem::create_directory_symlink(t / "real", t / "a" / "b");
                  },
                  false, true, "/a/b is a link; links are never followed", 0},
        ChainCase{"ParentIsAFile",
                  [](const auto& t) {
                      // A file takes the place of the middle folder, so the report names /a/b and
                      // not the key folder that can no longer exist below it.
                      std::filesystem::remove_all(t / "a" / "b");
                      test::WriteText(t / "a" / "b", "x");
                  },
                  false, true, "/a/b is not a folder", 0},
        ChainCase{"ParentOfAnotherUser",
                  [](const auto& t) { ASSERT_EQ(::chown((t / "a").c_str(), 4321, 4321), 0); }, true,
                  true,
                  "/a is owned by user 4321, not by root, so the trusted keys below it could be "
                  "moved away",
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

// Folders above may be root's when the keys are another user's (the bench run by a user).
TEST(FoldersAbove, MayBeRootsWhenTheKeysAreAUsers) {
    // The test needs two owners, root for the upper folders and 4321 for the keys, and only root
    // can set that up.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving the keys to another user needs root";
    }
    TempDir root;
    const auto folder = root.Path() / "a" / "trusted-keys";
    std::filesystem::create_directories(folder);
    Mode(root.Path() / "a", 0755);
    Mode(folder, 0755);
    Key(folder / "k.pub", 0644);
    // The folder and its key go to user 4321, while "a" and the temporary root stay root's.
    ASSERT_EQ(::chown(folder.c_str(), 4321, 4321), 0);
    ASSERT_EQ(::chown((folder / "k.pub").c_str(), 4321, 4321), 0);
    // Asked for owner 4321, the chain may belong to root. The reverse is refused above: a parent
    // of user 4321 over keys that are root's.
    const KeyFolderRead read = PosixTrustedKeyFolder(folder, 4321, root.Path()).ReadKeyFiles();
    EXPECT_EQ(read.folderProblem, "");
    EXPECT_EQ(read.files.size(), 1u);
}

// A line machine's form: judged from "/" down, the temp folder's own chain included.
TEST(FoldersAbove, TheWholePathFromTheRoot) {
    TempDir root;
    const auto folder = root.Path() / "trusted-keys";
    std::filesystem::create_directory(folder);
    Mode(folder, 0755);
    Key(folder / "k.pub", 0644);
    // Without a third argument judging starts at "/", so this passes only if each real folder down
    // to the temporary one meets the rules, a sticky one included.
    const KeyFolderRead read = PosixTrustedKeyFolder(folder, ::geteuid()).ReadKeyFiles();
    EXPECT_EQ(read.folderProblem, "");
    EXPECT_EQ(read.files.size(), 1u);
    // A relative path has no chain that starts at "/", so it is refused with a problem of its own
    // and not resolved against the working folder.
    EXPECT_NE(PosixTrustedKeyFolder("relative/trusted-keys", ::geteuid())
                  .ReadKeyFiles()
                  .folderProblem.find("is not a full path inside /"),
              std::string::npos);
    // The keys lie beside "elsewhere", not below it, so there is no chain from that top to judge.
    // That must be reported, not passed over as a chain without faults.
    EXPECT_NE(PosixTrustedKeyFolder(folder, ::geteuid(), root.Path() / "elsewhere")
                  .ReadKeyFiles()
                  .folderProblem.find("is not a full path inside"),
              std::string::npos);
}

} // namespace
} // namespace nimbrel::linux_platform
