/*
 * Checks how the text of minisign files is read: base64, public key files and signature files.
 * Good fixtures must yield the key ID, key bytes, signed form and trusted comment; broken ones
 * must yield no value and a problem text that gives the reason. Many broken signature files are
 * the good one's four lines with one swapped or cut, so a refusal points at a single defect.
 * Nothing here checks a signature against an image or a key.
 */
#include "image/MinisignText.h"
#include "SignatureTestData.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nimbrel {
namespace {

struct Base64Case {
    const char* name;
    std::string text;
    // No value means the text must be refused. That differs from an empty vector, which is the
    // successful result for empty text.
    std::optional<std::vector<std::uint8_t>> bytes;
};

void PrintTo(const Base64Case& c, std::ostream* out) {
    *out << c.name;
}

class Base64 : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64, DecodesOnlyCanonicalPaddedText) {
    // Comparing the optionals checks both at once: whether decoding succeeded and, if so, the
    // exact bytes.
    EXPECT_EQ(DecodeBase64(GetParam().text), GetParam().bytes);
}

// Each character carries 6 bits, so "TWE=" holds 18 bits: two bytes and two spare bits. E is
// 000100 and its spare bits are 00, so the text is accepted; F is 000101 and leaves 01, so "TWF="
// is refused. In "TQ==" four bits are spare: Q (010000) leaves 0000, while R (010001) leaves 0001.
// The Nul case passes the length 4 explicitly, because a string built from the bare literal would
// end at "TW".
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64,
    ::testing::Values(Base64Case{"Empty", "", std::vector<std::uint8_t>{}},
                      Base64Case{"Full", "TWFu", std::vector<std::uint8_t>{'M', 'a', 'n'}},
                      Base64Case{"OnePad", "TWE=", std::vector<std::uint8_t>{'M', 'a'}},
                      Base64Case{"TwoPads", "TQ==", std::vector<std::uint8_t>{'M'}},
                      Base64Case{"HighValues", "+/8=", std::vector<std::uint8_t>{0xFB, 0xFF}},
                      Base64Case{"Unpadded", "TQ", std::nullopt},
                      Base64Case{"ThreePads", "T===", std::nullopt},
                      Base64Case{"PadInside", "TQ==TWFu", std::nullopt},
                      Base64Case{"Space", "TW Fu", std::nullopt},
                      Base64Case{"LineBreak", "TW\nF", std::nullopt},
                      Base64Case{"UrlAlphabet", "-_8=", std::nullopt},
                      // Bits past the last byte are set: another text for the same bytes.
                      Base64Case{"NonCanonicalOnePad", "TWF=", std::nullopt},
                      Base64Case{"NonCanonicalTwoPads", "TR==", std::nullopt},
                      Base64Case{"Nul", std::string("TW\0u", 4), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MinisignKey, ReadsTheKeyFileMinisignWrites) {
    const ParsedPublicKey parsed = ParsePublicKeyFile(test::kKeyA);
    // ASSERT rather than EXPECT, because the lines below dereference the optional.
    ASSERT_TRUE(parsed.key) << parsed.problem;
    // The ID decoded from the key line must equal the one printed at the end of the comment line,
    // so a wrong byte order in the text form would show.
    EXPECT_EQ(KeyIdText(parsed.key->keyId), test::PrintedKeyId(test::kKeyA));
    // Without the final line break, and with Windows line ends, it is the same key.
    std::string crlf;
    for (const char c : test::kKeyA) {
        // Each line feed becomes a carriage return and line feed; every other character is copied
        // as it is.
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    // The fixture ends in a line break, so dropping its last character leaves the second line
    // unterminated.
    for (const std::string& text :
         {std::string(test::kKeyA.substr(0, test::kKeyA.size() - 1)), crlf}) {
        const ParsedPublicKey again = ParsePublicKeyFile(text);
        ASSERT_TRUE(again.key) << again.problem;
        EXPECT_EQ(again.key->key, parsed.key->key);
    }
}

struct BadTextCase {
    const char* name;
    std::string text;
    // A fragment to look for in the reported problem, so the rest of the wording may change
    // without breaking the test.
    const char* problem;
};

void PrintTo(const BadTextCase& c, std::ostream* out) {
    *out << c.name;
}

// The base64 line of key A without its line break: the text between the first and the second line
// feed. Both must be present in the fixture.
std::string KeyLine2() {
    const std::string key(test::kKeyA);
    const std::size_t start = key.find('\n') + 1;
    return key.substr(start, key.find('\n', start) - start);
}

class BadKeyFile : public ::testing::TestWithParam<BadTextCase> {};

TEST_P(BadKeyFile, IsRefusedWithItsReason) {
    const ParsedPublicKey parsed = ParsePublicKeyFile(GetParam().text);
    EXPECT_FALSE(parsed.key);
    EXPECT_NE(parsed.problem.find(GetParam().problem), std::string::npos) << parsed.problem;
}

// Most cases break one rule and keep the others, so that the expected reason is the one reached.
// "RWQ*" has a full group of four characters and fails on the asterisk alone. The ShortKey text is
// well-formed base64 of 16 characters, which is 12 bytes and too few for a key. The Signature case
// takes the 100 characters of a signature's second line, which decode but are no key.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadKeyFile,
    ::testing::Values(
        BadTextCase{"Empty", "", "0 line(s) instead of 2"},
        BadTextCase{"OnlyTheKeyLine", KeyLine2() + "\n", "1 line(s) instead of 2"},
        BadTextCase{"NoComment", "comment: x\n" + KeyLine2() + "\n", "does not begin with"},
        BadTextCase{"ExtraLine", std::string(test::kKeyA) + "more\n", "more than 2 lines"},
        BadTextCase{"NotBase64", "untrusted comment: x\nRWQ*\n", "not base64"},
        // The secret key's algorithm bytes, or a signature where a key belongs.
        BadTextCase{"Signature",
                    "untrusted comment: x\n" +
                        std::string(test::kSignedByADigest.substr(
                            test::kSignedByADigest.find('\n') + 1, 100)) +
                        "\n",
                    "not an Ed25519 public key"},
        BadTextCase{"ShortKey", "untrusted comment: x\nRWQ41ZtOm9niWGJF\n",
                    "not an Ed25519 public key"},
        BadTextCase{"TooLarge", "untrusted comment: " + std::string(5000, 'x') + "\n" + KeyLine2(),
                    "larger than"}),
    [](const auto& info) { return std::string(info.param.name); });

// The two fixtures come from the same key but differ in what was signed, the digest or the whole
// file. The parser must tell them apart from the text alone, as it is given no image.
TEST(MinisignSignature, ReadsBothFormsMinisignWrites) {
    const ParsedSignature digest = ParseSignatureFile(test::kSignedByADigest);
    ASSERT_TRUE(digest.signature) << digest.problem;
    EXPECT_EQ(digest.signature->signedOver, SignedOver::Digest);
    EXPECT_EQ(digest.signature->trustedComment, "fixture build 7, digest");
    EXPECT_EQ(KeyIdText(digest.signature->keyId), test::PrintedKeyId(test::kKeyA));
    const ParsedSignature whole = ParseSignatureFile(test::kSignedByAWhole);
    ASSERT_TRUE(whole.signature) << whole.problem;
    EXPECT_EQ(whole.signature->signedOver, SignedOver::WholeFile);
    EXPECT_EQ(whole.signature->trustedComment, "fixture build 7, whole file");
}

std::string SignatureLines(std::string_view l1, std::string_view l2, std::string_view l3,
                           std::string_view l4) {
    return std::string(l1) + "\n" + std::string(l2) + "\n" + std::string(l3) + "\n" +
           std::string(l4) + "\n";
}

// Splits text into lines without their line breaks. The text must end in a line break, as the
// fixtures do: for "a\nb\n" start goes 0, 2, 4, and the loop ends when it reaches the size.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

const std::vector<std::string> kGood = Lines(test::kSignedByADigest);

class BadSignatureFile : public ::testing::TestWithParam<BadTextCase> {};

TEST_P(BadSignatureFile, IsRefusedWithItsReason) {
    const ParsedSignature parsed = ParseSignatureFile(GetParam().text);
    EXPECT_FALSE(parsed.signature);
    EXPECT_NE(parsed.problem.find(GetParam().problem), std::string::npos) << parsed.problem;
}

// The lines cut to 40 and 60 characters end on a group of four, so they are still base64 and fail
// on their length. The Garbage literal is split after "\x7f" because the E that follows is a hex
// digit and would join the escape. In the InvalidUtf8 case 0xC3 opens a two-byte sequence, but "("
// cannot continue it. ExtraLine adds a single line break, which already counts as a fifth, empty
// line.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadSignatureFile,
    ::testing::Values(
        BadTextCase{"Empty", "", "0 line(s) instead of 4"},
        BadTextCase{"Garbage",
                    "\x7f"
                    "ELF\x02\x01\x01",
                    "1 line(s) instead of 4"},
        BadTextCase{"TruncatedToTwoLines", kGood[0] + "\n" + kGood[1] + "\n",
                    "2 line(s) instead of 4"},
        BadTextCase{"TruncatedInsideLineFour",
                    SignatureLines(kGood[0], kGood[1], kGood[2], kGood[3].substr(0, 40)),
                    "line 4 is not the base64"},
        BadTextCase{"TruncatedInsideLineTwo",
                    SignatureLines(kGood[0], kGood[1].substr(0, 60), kGood[2], kGood[3]),
                    "not an Ed25519 signature"},
        BadTextCase{"NoUntrustedComment", SignatureLines("x", kGood[1], kGood[2], kGood[3]),
                    "line 1 does not begin"},
        BadTextCase{"NoTrustedComment",
                    SignatureLines(kGood[0], kGood[1], "untrusted comment: x", kGood[3]),
                    "line 3 does not begin"},
        BadTextCase{"LineTwoNotBase64", SignatureLines(kGood[0], "RUQ!", kGood[2], kGood[3]),
                    "line 2 is not base64"},
        // A public key where the signature belongs.
        BadTextCase{"KeyInsteadOfSignature",
                    SignatureLines(kGood[0], KeyLine2(), kGood[2], kGood[3]),
                    "not an Ed25519 signature"},
        BadTextCase{"ControlCharacterInComment",
                    SignatureLines(kGood[0], kGood[1], "trusted comment: a\x1b[2Jb", kGood[3]),
                    "not printable"},
        BadTextCase{"InvalidUtf8InComment",
                    SignatureLines(kGood[0], kGood[1], "trusted comment: \xc3(", kGood[3]),
                    "not printable"},
        BadTextCase{"ExtraLine", std::string(test::kSignedByADigest) + "\n", "more than 4 lines"},
        BadTextCase{"NulByte", std::string(test::kSignedByADigest) + std::string(1, '\0'),
                    "NUL byte"},
        BadTextCase{"TooLarge",
                    SignatureLines(kGood[0], kGood[1],
                                   "trusted comment: " + std::string(17000, 'x'), kGood[3]),
                    "larger than"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MinisignSignature, KeepsTabsAndUnicodeOfTheTrustedComment) {
    const std::string comment = "timestamp:1700000000\tfile:fw.bin\thashed \xe2\x9c\x93";
    const ParsedSignature parsed = ParseSignatureFile(
        SignatureLines(kGood[0], kGood[1], "trusted comment: " + comment, kGood[3]));
    ASSERT_TRUE(parsed.signature) << parsed.problem;
    EXPECT_EQ(parsed.signature->trustedComment, comment);
}

} // namespace
} // namespace nimbrel
