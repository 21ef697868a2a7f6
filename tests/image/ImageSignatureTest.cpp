// The signature check inside the file check: what the trusted-keys folder holds decides
// whether a signature is needed, and a refused one fails the check as an invalid file.
#include "SignatureTestData.h"
#include "image/ImageBuilder.h"
#include "platform/TrustedKeyFolder.h"
#include "platform/Utf8Path.h"
#include "support/FakeKeyFolder.h"
#include "support/TempDir.h"
#include "update/FirmwareFileCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel {
namespace {

using test::FakeKeyFolder;
using test::Keys;

struct FolderCase {
    const char* name;
    KeyFolderRead folder;
    const char* signatureFile; // nullptr: none beside the image
    StatusCode result;
    bool required;
    const char* reason; // part of it; "" when none
};

void PrintTo(const FolderCase& c, std::ostream* out) {
    *out << c.name;
}

class SignedFileCheck : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SignedFileCheck, LoadsOnlyWhatTheTrustedKeysSign) {
    const FolderCase& c = GetParam();
    test::TempDir dir;
    const auto image = dir.Path() / "fw.bin";
    test::WriteBytes(image, test::SignedBytes());
    if (c.signatureFile != nullptr) {
        test::WriteText(dir.Path() / "fw.bin.minisig", c.signatureFile);
    }
    const FakeKeyFolder folder(c.folder);
    FirmwareImage loaded;
    // Register table only: the fixture bytes are no firmware image, and need not be one here.
    const StatusCode result =
        CheckFirmwareFile(Utf8FromPath(image), {.registerTableOnly = true, .trustedKeys = &folder},
                          false, {}, loaded);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(loaded.signature.required, c.required);
    EXPECT_NE(loaded.signature.reason.find(c.reason), std::string::npos) << loaded.signature.reason;
    if (c.result == StatusCode::FileCheckPass) {
        EXPECT_EQ(loaded.data, test::SignedBytes());
        EXPECT_EQ(loaded.size, 1000u);
    } else {
        EXPECT_TRUE(loaded.data.empty());
        EXPECT_EQ(loaded.size, 0u);
    }
}

const KeyFolderRead kNoFolder{};
const KeyFolderRead kEmptyFolder{.present = true};

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedFileCheck,
    ::testing::Values(
        // No folder, or one without keys: as without the check, signature file or not.
        FolderCase{"NoFolder", kNoFolder, nullptr, StatusCode::FileCheckPass, false, ""},
        FolderCase{"EmptyFolder", kEmptyFolder, nullptr, StatusCode::FileCheckPass, false, ""},
        FolderCase{"EmptyFolderBadSignature", kEmptyFolder, "garbage", StatusCode::FileCheckPass,
                   false, ""},
        FolderCase{"Signed", Keys({test::kKeyA}), test::kSignedByADigest.data(),
                   StatusCode::FileCheckPass, true, ""},
        FolderCase{"SignedWholeFile", Keys({test::kKeyB, test::kKeyA}),
                   test::kSignedByAWhole.data(), StatusCode::FileCheckPass, true, ""},
        FolderCase{"NoSignatureFile", Keys({test::kKeyA}), nullptr, StatusCode::FileInvalid, true,
                   "no signature file"},
        FolderCase{"UnknownKey", Keys({test::kKeyA}), test::kSignedByB.data(),
                   StatusCode::FileInvalid, true, "which is not trusted"},
        FolderCase{"Garbage", Keys({test::kKeyA}), "untrusted comment: \n\x01\x02",
                   StatusCode::FileInvalid, true, "malformed"},
        // A key installed wrongly never turns the check off.
        FolderCase{"OnlyRefusedKeys",
                   KeyFolderRead{.present = true, .refused = {"<keys>/a.pub: mode 0666"}},
                   test::kSignedByADigest.data(), StatusCode::FileInvalid, true,
                   "no key in <keys> can be trusted"},
        FolderCase{"OnlyAMalformedKey", Keys({"not a key"}), test::kSignedByADigest.data(),
                   StatusCode::FileInvalid, true, "no key in <keys> can be trusted"},
        FolderCase{"FolderRefused",
                   KeyFolderRead{.present = true, .folderProblem = "<keys> is a link"},
                   test::kSignedByADigest.data(), StatusCode::FileInvalid, true,
                   "trusted-keys folder is refused: <keys> is a link"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SignedFileCheck, SaysTheKeysItSetAsideAndStillUsesTheGoodOnes) {
    test::TempDir dir;
    const auto image = dir.Path() / "fw.bin";
    test::WriteBytes(image, test::SignedBytes());
    test::WriteText(dir.Path() / "fw.bin.minisig", test::kSignedByADigest);
    KeyFolderRead read = Keys({test::kKeyA, "untrusted comment: x\nRWQ=\n"});
    read.refused.push_back("<keys>/c.pub: is a link; links are never followed");
    const FakeKeyFolder folder(read);
    FirmwareImage loaded;
    EXPECT_EQ(CheckFirmwareFile(Utf8FromPath(image),
                                {.registerTableOnly = true, .trustedKeys = &folder}, false, {},
                                loaded),
              StatusCode::FileCheckPass);
    EXPECT_TRUE(loaded.signature.passed);
    EXPECT_EQ(loaded.signature.keyId, test::PrintedKeyId(test::kKeyA));
    EXPECT_EQ(loaded.signature.trustedComment, "fixture build 7, digest");
    EXPECT_EQ(
        loaded.signature.refusedKeys,
        (std::vector<std::string>{
            "<keys>/c.pub: is a link; links are never followed",
            "<keys>/k1.pub: not a minisign public key: line 2 is not an Ed25519 public key"}));
}

// The operator's box for a refused signature is 13's own text: nothing new where the codes'
// texts are fixed.
TEST(SignedFileCheck, ARefusedSignatureShowsTheInvalidFileText) {
    test::TempDir dir;
    const auto image = dir.Path() / "fw.bin";
    ImageRecipe recipe;
    recipe.size = 0x4000;
    test::WriteBytes(image, BuildFirmwareImage(recipe));
    const FakeKeyFolder folder(Keys({test::kKeyA}));
    FirmwareImage loaded;
    std::vector<std::string> shown;
    const std::string path = Utf8FromPath(image);
    EXPECT_EQ(CheckFirmwareFile(
                  path, {.updateFirmware = true, .trustedKeys = &folder}, true,
                  [&](std::string_view text) { shown.emplace_back(text); }, loaded),
              StatusCode::FileInvalid);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "[" + path +
                         "] is not a valid Orvik SPI ROM file!!!\nPlease select another Orvik "
                         "ROM file"}));
    // The same file passes without keys: only the signature refused it.
    EXPECT_EQ(CheckFirmwareFile(path, {.updateFirmware = true}, false, {}, loaded),
              StatusCode::FileCheckPass);
}

// Erase only never loads a file; an empty path or a missing file keep their own codes.
TEST(SignedFileCheck, CodesBeforeTheLoadStayTheirOwn) {
    const FakeKeyFolder folder(Keys({test::kKeyA}));
    FirmwareImage loaded;
    EXPECT_EQ(
        CheckFirmwareFile("", {.updateFirmware = true, .trustedKeys = &folder}, false, {}, loaded),
        StatusCode::FileMissing);
    EXPECT_FALSE(loaded.signature.required);
    test::TempDir dir;
    EXPECT_EQ(CheckFirmwareFile(Utf8FromPath(dir.Path() / "none.bin"),
                                {.updateFirmware = true, .trustedKeys = &folder}, false, {},
                                loaded),
              StatusCode::FileOpenFail);
    EXPECT_FALSE(loaded.signature.required);
}

} // namespace
} // namespace nimbrel
