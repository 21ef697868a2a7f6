#include "image/SignatureCheck.h"
#include "SignatureTestData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbrel {
namespace {

MinisignPublicKey Key(std::string_view text) {
    return *ParsePublicKeyFile(text).key;
}

// The signature text with the trusted comment line replaced.
std::string WithComment(std::string_view signature, std::string_view comment) {
    std::string text(signature);
    const std::size_t start = text.find("trusted comment: ", text.find('\n'));
    const std::size_t end = text.find('\n', start);
    return text.replace(start, end - start, "trusted comment: " + std::string(comment));
}

std::vector<std::uint8_t> OneByteChanged() {
    std::vector<std::uint8_t> bytes = test::SignedBytes();
    bytes[517] ^= 0x01;
    return bytes;
}

struct VerifyCase {
    const char* name;
    std::vector<std::uint8_t> image;
    std::string signature;
    std::vector<MinisignPublicKey> keys;
    bool passed;
    const char* reason; // part of it; empty when passed
};

void PrintTo(const VerifyCase& c, std::ostream* out) {
    *out << c.name;
}

class Verify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(Verify, JudgesTheImageBytesAgainstTheTrustedKeys) {
    const VerifyCase& c = GetParam();
    const SignatureVerdict verdict = VerifyImageSignature(c.image, c.signature, c.keys);
    EXPECT_EQ(verdict.passed, c.passed) << verdict.reason;
    if (c.passed) {
        EXPECT_TRUE(verdict.reason.empty()) << verdict.reason;
        EXPECT_FALSE(verdict.trustedComment.empty());
    } else {
        EXPECT_NE(verdict.reason.find(c.reason), std::string::npos) << verdict.reason;
        EXPECT_TRUE(verdict.trustedComment.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Verify,
    ::testing::Values(
        VerifyCase{"DigestForm",
                   test::SignedBytes(),
                   std::string(test::kSignedByADigest),
                   {Key(test::kKeyA)},
                   true,
                   ""},
        VerifyCase{"WholeFileForm",
                   test::SignedBytes(),
                   std::string(test::kSignedByAWhole),
                   {Key(test::kKeyA)},
                   true,
                   ""},
        VerifyCase{"SecondOfTwoKeys",
                   test::SignedBytes(),
                   std::string(test::kSignedByB),
                   {Key(test::kKeyA), Key(test::kKeyB)},
                   true,
                   ""},
        VerifyCase{"DigestFormOneByteChanged",
                   OneByteChanged(),
                   std::string(test::kSignedByADigest),
                   {Key(test::kKeyA)},
                   false,
                   "does not match the image"},
        VerifyCase{"WholeFileFormOneByteChanged",
                   OneByteChanged(),
                   std::string(test::kSignedByAWhole),
                   {Key(test::kKeyA)},
                   false,
                   "does not match the image"},
        VerifyCase{"OneByteMore",
                   [] {
                       auto b = test::SignedBytes();
                       b.push_back(0);
                       return b;
                   }(),
                   std::string(test::kSignedByADigest),
                   {Key(test::kKeyA)},
                   false,
                   "does not match the image"},
        VerifyCase{"SignedByAnotherKey",
                   test::SignedBytes(),
                   std::string(test::kSignedByB),
                   {Key(test::kKeyA)},
                   false,
                   "which is not trusted"},
        VerifyCase{"NoKeys",
                   test::SignedBytes(),
                   std::string(test::kSignedByADigest),
                   {},
                   false,
                   "not trusted"},
        VerifyCase{"TrustedCommentChanged",
                   test::SignedBytes(),
                   WithComment(test::kSignedByADigest, "fixture build 8, digest"),
                   {Key(test::kKeyA)},
                   false,
                   "trusted comment does not match"},
        VerifyCase{"TrustedCommentOfAnotherSignature",
                   test::SignedBytes(),
                   WithComment(test::kSignedByADigest, "fixture build 7, whole file"),
                   {Key(test::kKeyA)},
                   false,
                   "trusted comment does not match"},
        VerifyCase{
            "Garbage", test::SignedBytes(), "garbage", {Key(test::kKeyA)}, false, "malformed"},
        VerifyCase{"Truncated",
                   test::SignedBytes(),
                   std::string(test::kSignedByADigest.substr(0, 120)),
                   {Key(test::kKeyA)},
                   false,
                   "malformed"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace nimbrel
