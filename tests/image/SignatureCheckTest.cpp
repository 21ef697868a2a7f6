/*
 * Checks VerifyImageSignature, which judges image bytes against a signature text and a list of
 * trusted keys. Each case starts from the fixture image, signatures and keys and usually spoils
 * one of them through a helper: a flipped byte, a replaced comment or replaced key bytes. The
 * verdict must either pass with a trusted comment and no reason, or fail with a fitting reason and
 * no comment.
 */
#include "image/SignatureCheck.h"
#include "SignatureTestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

// For texts that are known to parse, such as the fixture keys, since the result is dereferenced
// directly.
MinisignPublicKey Key(std::string_view text) {
    return *ParsePublicKeyFile(text).key;
}

// The key with its ID kept and its 32 bytes from `bytes` (the rest zero).
MinisignPublicKey WithKeyBytes(MinisignPublicKey key, std::vector<std::uint8_t> bytes) {
    // Clearing first lets a case give just the leading bytes. The list may hold at most 32. The
    // kept ID still matches the signature's, so the key is picked and then judged by its bytes,
    // not reported as unknown.
    key.key.fill(0);
    std::copy(bytes.begin(), bytes.end(), key.key.begin());
    return key;
}

// The signature text with the trusted comment line replaced.
std::string WithComment(std::string_view signature, std::string_view comment) {
    std::string text(signature);
    const std::size_t start = text.find("trusted comment: ", text.find('\n'));
    const std::size_t end = text.find('\n', start);
    // The line break at end stays, and so do both signature lines, which now cover a different
    // comment.
    return text.replace(start, end - start, "trusted comment: " + std::string(comment));
}

// The signed image with one bit flipped and its length kept. Byte 517 is 517 * 31 + 7 = 16034,
// which is 0xA2 modulo 256, and becomes 0xA3.
std::vector<std::uint8_t> OneByteChanged() {
    std::vector<std::uint8_t> bytes = test::SignedBytes();
    bytes[517] ^= 0x01;
    return bytes;
}

struct VerifyCase {
    const char* name;
    std::vector<std::uint8_t> image;
    std::string signature;
    // The keys the caller trusts; an empty list trusts none.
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
        // A comment is handed out only with a passed verdict. On failure it must be empty, so that
        // a caller cannot show text that was not verified.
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
                       // Appends one zero byte, giving 1001, so the length is covered by the
                       // signature as well as the first 1000 bytes.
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
        // The library cannot hold a whole-file message this long: said, never guessed.
        VerifyCase{"WholeFileFormOfALargeFile",
                   std::vector<std::uint8_t>(70000, 0x5A),
                   std::string(test::kSignedByAWhole),
                   {Key(test::kKeyA)},
                   false,
                   "files of up to 65024 bytes only"},
        // Keys on which the library would stop the process: refused instead.
        VerifyCase{"KeyYIsOne",
                   test::SignedBytes(),
                   std::string(test::kSignedByADigest),
                   {WithKeyBytes(Key(test::kKeyA), {0x01})},
                   false,
                   "not a usable Ed25519 key"},
        VerifyCase{"KeyYBelow2To192",
                   test::SignedBytes(),
                   std::string(test::kSignedByADigest),
                   {WithKeyBytes(Key(test::kKeyA),
                                 {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                  0xCC, 0xDD, 0xEE, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                  0x08, 0x09, 0,    0,    0,    0,    0,    0,    0,    0x80})},
                   false,
                   "not a usable Ed25519 key"},
        VerifyCase{"KeyYIsPMinus1",
                   test::SignedBytes(),
                   std::string(test::kSignedByADigest),
                   {WithKeyBytes(Key(test::kKeyA),
                                 {0xEC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})},
                   false,
                   "not a usable Ed25519 key"},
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
