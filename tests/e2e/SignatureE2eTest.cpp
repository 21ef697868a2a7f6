// Signed images from the program's side: with trusted keys beside the bench's state, "/A"
// runs on a signed image as it always did and refuses anything else before a controller is
// touched; without keys nothing changes.
#include "RunTool.h"
#include "ToolInputs.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace nimbrel::test {
namespace {

// Drives the built program through "/A" on a 16-slot line and judges it from outside, by exit
// status, output, JSON report, flash files and journal. The steps share one scratch folder and
// depend on their order: image and settings first, then a key pair in Root(), a signature beside
// fw.bin, and the public key copied into Work()/trusted-keys, which is what turns the check on.
// Signing has to follow the last change to the image unless a mismatch is wanted. A later run in
// the same folder starts from the flash files the earlier one left and replaces its report, so
// results are read between runs.
const std::string kLine16 =
    (std::filesystem::path(NIMBREL_SOURCE_DIR) / "examples" / "line-16.json").string();
// What "/A" with a 64 KB image ends with on line-16.json (as its example test has it).
const std::vector<int> kLine16Codes{10, 10, 10, 10, 10, 10, 3, 10, 10, 2, 10, 10, 9, 10, 10, 10};
constexpr const char* kMinisign = "/usr/bin/minisign";

// The command goes through the shell with its output dropped, which is why callers put paths in
// single quotes; a path or comment holding a single quote would break it. A failing ASSERT here
// returns from this helper only: the test is marked failed, but the caller goes on with its next
// step.
void Run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// `operation` is the settings key to switch on, so one helper serves both the update and the erase
// tests. load_fw is written for either, even where the folder holds no fw.bin.
void WriteAutoSettings(const ToolDir& dir, std::string_view operation) {
    std::string ini =
        "[fw_update_function]\r\nload_fw=fw.bin\r\n" + std::string(operation) + "=1\r\n";
    // Chooses DEV 0 to DEV 15, one for each of the 16 entries in kLine16Codes.
    for (int i = 0; i < 16; ++i) {
        ini.append("DEV ").append(std::to_string(i)).append("=1\r\n");
    }
    dir.Write("orvikupd.ini", ini + "\r\n");
}

// A key pair outside the tool's folder; returns the public key file.
std::filesystem::path MakeKeys(const ToolDir& dir, const std::string& name) {
    const auto pub = dir.Root() / (name + ".pub");
    // -W leaves the secret key without a password, so neither this command nor a later Sign stops
    // at a prompt.
    Run(std::string(kMinisign) + " -G -W -p '" + pub.string() + "' -s '" +
        (dir.Root() / (name + ".sec")).string() + "'");
    return pub;
}

// Signs Work()/fw.bin as it is at this moment and leaves fw.bin.minisig beside it; `key` is the
// name given to MakeKeys earlier. `wholeFile` adds -l, minisign's older form that signs the file
// itself and not a hash of it.
void Sign(const ToolDir& dir, const std::string& key, const std::string& comment,
          bool wholeFile = false) {
    Run(std::string(kMinisign) + " -S" + (wholeFile ? " -l" : "") + " -s '" +
        (dir.Root() / (key + ".sec")).string() + "' -m '" + (dir.Work() / "fw.bin").string() +
        "' -t '" + comment + "'");
}

// Installs a public key as a line machine holds it: folder 0755, key 0644.
void Install(const ToolDir& dir, const std::filesystem::path& pub, mode_t mode = 0644) {
    const auto folder = dir.Work() / "trusted-keys";
    std::filesystem::create_directories(folder);
    // Set outright, since the mode of a new folder depends on the umask, and the result of the
    // check depends on who may write here.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const auto key = folder / pub.filename();
    std::filesystem::copy_file(pub, key, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(::chmod(key.c_str(), mode), 0);
}

// Takes the ID from the end of the key file's first line, after its last space, and pads it to 16
// digits: a 15-digit ID gets one zero in front. The size test keeps the unsigned subtraction from
// wrapping for a longer ID.
std::string KeyIdOf(const std::filesystem::path& pub) {
    const std::string text = ToolDir::ReadFile(pub);
    const std::string line = text.substr(0, text.find('\n'));
    // minisign writes the ID without its leading zeros; the tool always gives all 16 digits.
    const std::string id = line.substr(line.rfind(' ') + 1);
    return std::string(id.size() < 16 ? 16 - id.size() : 0, '0') + id;
}

// Keyed by file name, so two folders compare equal whatever order the directory is listed in.
// Throws when Work()/line does not exist, so a run must have created it first.
std::map<std::string, std::string> FlashFiles(const ToolDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Work() / "line")) {
        files[entry.path().filename().string()] = ToolDir::ReadFile(entry.path());
    }
    return files;
}

nlohmann::json Report(const ToolDir& dir) {
    // Parses without exceptions: a missing or broken report gives a discarded value, and the first
    // lookup by key in it then throws and fails the test.
    return nlohmann::json::parse(dir.Read("report.json"), nullptr, false);
}

std::vector<int> SlotCodes(const nlohmann::json& report) {
    std::vector<int> codes;
    for (const auto& slot : report["slots"]) {
        codes.push_back(slot["status"]["code"].get<int>());
    }
    return codes;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Moves on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// The bus accesses of the run, from the journal's stats lines.
std::string StatsLines(const ToolDir& dir) {
    std::string stats;
    const std::string journal = dir.Read("line-events.log");
    for (std::size_t at = journal.find("stats "); at != std::string::npos;
         at = journal.find("stats ", at + 1)) {
        // On a last line without a newline, find gives npos and the length is huge; substr then
        // stops at the end of the text.
        stats += journal.substr(at, journal.find('\n', at) - at) + "\n";
    }
    return stats;
}

// Extra options go in before "/A", which stays last. The exit status is left to the caller,
// because on this line even a normal update ends with 2.
ToolResult AutoRun(const ToolDir& dir, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--headless", "--bench", kLine16, "--report", "report.json"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("/A");
    return RunTool(dir, args);
}

TEST(SignatureE2e, ASignedImageUpdatesTheLineAsWithoutKeys) {
    ToolDir plain;
    ToolDir signedDir;
    // Both folders get the same image and settings, so the key and signature added below are the
    // only difference between the two runs.
    for (const ToolDir* dir : {&plain, &signedDir}) {
        MakeImage(dir->Work() / "fw.bin", "12 34 56 00 01 02", 3);
        WriteAutoSettings(*dir, "update_orvik_spi_flash_rom");
    }
    const auto pub = MakeKeys(signedDir, "maker");
    Sign(signedDir, "maker", "line build 1");
    Install(signedDir, pub);

    const ToolResult a = AutoRun(plain);
    const ToolResult b = AutoRun(signedDir);
    EXPECT_EQ(a.exitStatus, 2) << a.err;
    EXPECT_EQ(b.exitStatus, 2) << b.err;
    EXPECT_EQ(SlotCodes(Report(plain)), kLine16Codes);
    EXPECT_EQ(SlotCodes(Report(signedDir)), kLine16Codes);
    EXPECT_EQ(FlashFiles(signedDir), FlashFiles(plain));
    // The check reads files, never the bus: the same accesses to the last one.
    EXPECT_EQ(StatsLines(signedDir), StatsLines(plain));
    // A signature that passes adds nothing to standard error.
    EXPECT_EQ(b.err, a.err);

    // Null means that no check was made, which differs from a check that failed: that one gives an
    // object with passed false.
    EXPECT_TRUE(Report(plain)["image"]["signature"].is_null());
    const nlohmann::json signature = Report(signedDir)["image"]["signature"];
    EXPECT_EQ(signature["passed"], true);
    EXPECT_EQ(signature["keyId"], KeyIdOf(pub));
    EXPECT_EQ(signature["trustedComment"], "line build 1");
    EXPECT_TRUE(signature["reason"].is_null());
    EXPECT_EQ(SchemaProblem(signedDir.Work() / "report.json"), "");
}

struct RefusalCase {
    const char* name;
    // Leaves the tool's folder with the image, a signature or none, and keys installed.
    void (*prepare)(const ToolDir& dir);
    const char* reason; // part of the line said on standard error
};

// Found by GoogleTest through the argument's type; without it a failing case would be printed as
// the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class SignatureRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SignatureRefusal, RefusesBeforeAnyControllerIsTouched) {
    ToolDir dir;
    MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 02", 3);
    WriteAutoSettings(dir, "update_orvik_spi_flash_rom");
    // The line as an earlier update left it, then a new image that would change every flash.
    ASSERT_EQ(AutoRun(dir).exitStatus, 2);
    MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 03", 4);
    // Taken before the refused run, to compare with afterwards. The size check that follows, 16
    // slots less 2, keeps the comparison from passing on two empty maps.
    const auto before = FlashFiles(dir);
    // Two controllers never got theirs written: no flash answer, no grant.
    ASSERT_EQ(before.size(), 14u);
    // The keys arrive only now, so the first run above was made with no check at all.
    GetParam().prepare(dir);

    const ToolResult r = AutoRun(dir);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(FlashFiles(dir), before);
    const nlohmann::json report = Report(dir);
    // All 16 slots give 13, even the three that end with codes of their own in kLine16Codes: the
    // refusal comes before anything particular to a controller.
    EXPECT_EQ(SlotCodes(report), std::vector<int>(16, 13));
    EXPECT_EQ(Count(r.out, "Not a valid ROM file. [fail]"), 16u) << r.out;
    // Said once, beside the code.
    EXPECT_EQ(Count(r.err, "nimbrelwin: firmware signature refused: "), 1u) << r.err;
    EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
    const nlohmann::json signature = report["image"]["signature"];
    EXPECT_EQ(signature["passed"], false);
    EXPECT_NE(signature["reason"].get<std::string>().find(GetParam().reason), std::string::npos)
        << signature;
    EXPECT_EQ(report["image"]["fileCheck"]["code"], 13);
    EXPECT_EQ(SchemaProblem(dir.Work() / "report.json"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureRefusal,
    ::testing::Values(
        RefusalCase{"Unsigned", [](const ToolDir& d) { Install(d, MakeKeys(d, "maker")); },
                    "no signature file fw.bin.minisig can be read"},
        RefusalCase{"ChangedAfterSigning",
                    [](const ToolDir& d) {
                        Install(d, MakeKeys(d, "maker"));
                        Sign(d, "maker", "line build 1");
                        std::string image = d.Read("fw.bin");
                        // Flips one bit at offset 12288. XOR with a nonzero value changes the byte
                        // whatever it held, and the file keeps its size, so only the content can
                        // give the change away.
                        image[0x3000] = static_cast<char>(image[0x3000] ^ 0x40);
                        d.Write("fw.bin", image);
                    },
                    "does not match the image"},
        // A 64 KB image is past what a whole-file signature can be checked for.
        RefusalCase{"WholeFileFormOfA64KImage",
                    [](const ToolDir& d) {
                        Install(d, MakeKeys(d, "maker"));
                        // The image's 65536 bytes are 512 over the limit of 65024, so it is
                        // refused for its size although the signature was made over these very
                        // bytes.
                        Sign(d, "maker", "line build 1", true);
                    },
                    "files of up to 65024 bytes only"},
        RefusalCase{"AnotherKey",
                    [](const ToolDir& d) {
                        Install(d, MakeKeys(d, "maker"));
                        // This pair is made but not installed. Its signature fits the image, so
                        // the missing trust in the key is the only ground for refusal.
                        MakeKeys(d, "stranger");
                        Sign(d, "stranger", "line build 1");
                    },
                    "which is not trusted"},
        RefusalCase{"TrustedCommentChanged",
                    [](const ToolDir& d) {
                        Install(d, MakeKeys(d, "maker"));
                        Sign(d, "maker", "line build 1");
                        std::string sig = d.Read("fw.bin.minisig");
                        // Both texts are 12 characters long, so the file keeps its layout. The
                        // signature over the image still holds; what fails is minisign's second
                        // signature, which also covers the trusted comment.
                        sig.replace(sig.find("line build 1"), 12, "line build 2");
                        d.Write("fw.bin.minisig", sig);
                    },
                    "trusted comment does not match"},
        RefusalCase{"Truncated",
                    [](const ToolDir& d) {
                        Install(d, MakeKeys(d, "maker"));
                        Sign(d, "maker", "line build 1");
                        d.Write("fw.bin.minisig", d.Read("fw.bin.minisig").substr(0, 90));
                    },
                    "malformed"},
        // A key installed writable by others is set aside and said; it does not turn
        // the check off.
        RefusalCase{"KeyWritableByOthers",
                    [](const ToolDir& d) {
                        // The signature made next is good, so the refusal comes from the key
                        // file's mode alone.
                        Install(d, MakeKeys(d, "maker"), 0666);
                        Sign(d, "maker", "line build 1");
                    },
                    "can be trusted"},
        // Whoever may write the folder the keys lie in may move them away: the
        // check stays on.
        RefusalCase{"KeysMovedAwayFromAnOpenFolder",
                    [](const ToolDir& d) {
                        Install(d, MakeKeys(d, "maker"));
                        // This mode is what makes the case: a missing trusted-keys folder by
                        // itself means no check, as in the first run of this test.
                        ASSERT_EQ(::chmod(d.Work().c_str(), 0777), 0);
                        std::filesystem::rename(d.Work() / "trusted-keys", d.Root() / "moved-away");
                    },
                    "may be written by group or others without the sticky bit"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SignatureE2e, ARefusedKeyIsSaidOnce) {
    ToolDir dir;
    MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 02", 3);
    WriteAutoSettings(dir, "update_orvik_spi_flash_rom");
    // Group write alone is enough for a refusal. The image is left unsigned, as only the message
    // about the key is looked at here.
    Install(dir, MakeKeys(dir, "maker"), 0664);
    const ToolResult r = AutoRun(dir);
    EXPECT_EQ(Count(r.err, "nimbrelwin: trusted key refused: "), 1u) << r.err;
    EXPECT_NE(r.err.find("maker.pub: may be written by group or others (mode 0664)"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Report(dir)["image"]["signature"]["refusedKeys"].size(), 1u);
}

TEST(SignatureE2e, DryRunSaysTheSignature) {
    ToolDir dir;
    MakeImage(dir.Work() / "fw.bin", "12 34 56 00 01 02", 3);
    WriteAutoSettings(dir, "update_orvik_spi_flash_rom");
    const auto pub = MakeKeys(dir, "maker");
    Install(dir, pub);
    const ToolResult refused = AutoRun(dir, {"--dry-run"});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_EQ(Count(refused.out, "Firmware signature: refused: no signature file fw.bin.minisig"),
              1u)
        << refused.out;
    // In a dry run the refusal is part of the normal output, so the standard error line of a real
    // run must not appear as well.
    EXPECT_EQ(refused.err.find("firmware signature refused"), std::string::npos) << refused.err;
    EXPECT_EQ(Report(dir)["image"]["signature"]["passed"], false);

    // Only the signature is added between the two runs, so the change from refused to good is due
    // to it.
    Sign(dir, "maker", "line build 1");
    const ToolResult good = AutoRun(dir, {"--dry-run"});
    EXPECT_NE(good.out.find("Firmware signature: good (key " + KeyIdOf(pub) +
                            ", trusted comment: line build 1)"),
              std::string::npos)
        << good.out;
    EXPECT_EQ(Report(dir)["image"]["signature"]["passed"], true);
    EXPECT_EQ(Report(dir)["dryRun"], true);
}

// Erase only loads no file, so it needs no signature; an empty folder asks for nothing.
TEST(SignatureE2e, EraseAndAnEmptyFolderNeedNoSignature) {
    ToolDir erase;
    WriteAutoSettings(erase, "erase_all_content_of_spi_flash_rom_only");
    Install(erase, MakeKeys(erase, "maker"));
    const ToolResult e = AutoRun(erase);
    const std::vector<int> codes = SlotCodes(Report(erase));
    // Here 13 is a number of slots, not the refusal code: 16 less the three that also fail in
    // kLine16Codes.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 5), 13) << e.out << e.err;
    EXPECT_TRUE(Report(erase)["image"].is_null());
    EXPECT_EQ(e.err.find("signature"), std::string::npos) << e.err;

    ToolDir empty;
    MakeImage(empty.Work() / "fw.bin", "12 34 56 00 01 02", 3);
    WriteAutoSettings(empty, "update_orvik_spi_flash_rom");
    std::filesystem::create_directories(empty.Work() / "trusted-keys");
    // The folder exists and holds a file, but no key; that must count as no keys, not as keys that
    // were refused.
    empty.Write("trusted-keys/README", "keys go here\n");
    AutoRun(empty);
    EXPECT_EQ(SlotCodes(Report(empty)), kLine16Codes);
    EXPECT_TRUE(Report(empty)["image"]["signature"].is_null());
}

} // namespace
} // namespace nimbrel::test
