/*
 * Turns the text of minisign key and signature files into fixed-size binary fields, or into a
 * sentence saying what is wrong. Both parsers take the same path: size limit, split into an exact
 * number of lines, comment prefixes, base64, then the length and algorithm letters of the decoded
 * bytes. The fields are copied out only after these checks, because the copying helper does no
 * bounds check of its own. Each result holds either a value or a problem text.
 */
#include "image/MinisignText.h"

#include <algorithm>

namespace nimbrel {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kMaxUntrustedCommentBytes = 1024;
// 2 + 8 + 32 = 42 bytes, which is 56 base64 characters; the signature blob below is 2 + 8 + 64 =
// 74 bytes, or 100 characters with padding.
constexpr std::size_t kKeyBlobBytes = 2 + kKeyIdBytes + kEd25519KeyBytes;
constexpr std::size_t kSignatureBlobBytes = 2 + kKeyIdBytes + kEd25519SignatureBytes;

// The 6-bit value of one character, or -1 for anything else. '=' gives -1 too, which is how
// DecodeBase64 refuses padding in the wrong place.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// The lines of a file of exactly `count` lines; the last may or may not end with a line
// break, and each may end with a carriage return.
bool SplitLines(std::string_view text, std::size_t count, std::vector<std::string_view>& lines,
                std::string& problem) {
    if (text.find('\0') != std::string_view::npos) {
        problem = "it holds a NUL byte";
        return false;
    }
    lines.clear();
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A final line break leaves text empty and so adds no line: "a\nb\n" and "a\nb" both give
        // two lines, while "a\n\n" gives "a" and an empty one.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        // Tested inside the loop, so splitting stops at the first surplus line, however many
        // follow.
        if (lines.size() > count) {
            problem = "it has more than " + std::to_string(count) + " lines";
            return false;
        }
    }
    if (lines.size() < count) {
        problem = "it has " + std::to_string(lines.size()) + " line(s) instead of " +
                  std::to_string(count);
        return false;
    }
    return true;
}

bool CommentLine(std::string_view line, std::string_view prefix, std::size_t number,
                 std::string& problem) {
    // substr shortens itself to the line's length, so a line shorter than the prefix compares
    // unequal and needs no length test.
    if (line.substr(0, prefix.size()) != prefix) {
        problem = "line " + std::to_string(number) + " does not begin with \"" +
                  std::string(prefix) + "\"";
        return false;
    }
    return true;
}

// Valid UTF-8, no control character but the tab: the text goes into reports and messages.
bool PrintableUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t') || c == 0x7F) {
                return false;
            }
            ++i;
            continue;
        }
        std::size_t more = 0;
        std::uint32_t point = 0;
        // The lead byte sets how many bytes follow and gives the top bits of the code point. C0
        // and C1 could only start overlong forms and F5 upwards only values past U+10FFFF, so they
        // fall through to the refusal.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            point = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            point = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            point = c & 0x07u;
        } else {
            return false;
        }
        // The lead byte and `more` others must still be there, or text[i + k] would run past the
        // end: E2 with one byte after it leaves 2 <= 2 and is refused.
        if (text.size() - i <= more) {
            return false;
        }
        for (std::size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro sign.
            point = (point << 6) | (next & 0x3Fu);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((more == 2 && point < 0x800) || (more == 3 && point < 0x10000) ||
            (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) {
            return false;
        }
        // The control characters U+0080 to U+009F take two bytes, so the single-byte test above
        // does not catch them; C2 85 is one.
        if (point >= 0x80 && point < 0xA0) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

// Fills the whole of `to` from `offset` on. The caller must have checked that `from` holds at
// least offset + N bytes.
template <std::size_t N>
void CopyBytes(const std::vector<std::uint8_t>& from, std::size_t offset,
               std::array<std::uint8_t, N>& to) {
    std::copy_n(from.begin() + static_cast<std::ptrdiff_t>(offset), N, to.begin());
}

} // namespace

std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // Two at most are counted. In "A===" the second character is therefore still looked up,
        // gives -1 and fails the decoding.
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const std::size_t pad = last ? padding : 0;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            int value = 0;
            // Padded places add six zero bits each, so the group is 24 bits wide in every case and
            // the shifts below stay the same.
            if (k < 4 - pad) {
                value = Base64Value(text[i + k]);
                if (value < 0) {
                    return std::nullopt;
                }
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // The bits a padded group does not carry must be zero: one text per byte string.
        if ((pad == 1 && (group & 0xFFu) != 0) || (pad == 2 && (group & 0xFFFFu) != 0)) {
            // "QQ==" gives the group 0x410000 and the single byte 0x41; "QR==" gives 0x411000 and
            // would decode to the same byte, so it is refused.
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(group >> 16));
        if (pad < 2) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
        }
        if (pad < 1) {
            bytes.push_back(static_cast<std::uint8_t>(group));
        }
    }
    return bytes;
}

ParsedPublicKey ParsePublicKeyFile(std::string_view text) {
    ParsedPublicKey parsed;
    if (text.size() > kMaxKeyFileBytes) {
        parsed.problem = "it is larger than " + std::to_string(kMaxKeyFileBytes) + " bytes";
        return parsed;
    }
    std::vector<std::string_view> lines;
    // The order matters: lines[0] and lines[1] are sure to exist only once SplitLines has
    // succeeded.
    if (!SplitLines(text, 2, lines, parsed.problem) ||
        !CommentLine(lines[0], kUntrustedPrefix, 1, parsed.problem)) {
        return parsed;
    }
    const auto blob = DecodeBase64(lines[1]);
    if (!blob) {
        parsed.problem = "line 2 is not base64";
        return parsed;
    }
    if (blob->size() != kKeyBlobBytes || (*blob)[0] != 'E' || (*blob)[1] != 'd') {
        parsed.problem = "line 2 is not an Ed25519 public key";
        return parsed;
    }
    MinisignPublicKey key;
    CopyBytes(*blob, 2, key.keyId);
    CopyBytes(*blob, 2 + kKeyIdBytes, key.key);
    parsed.key = key;
    return parsed;
}

ParsedSignature ParseSignatureFile(std::string_view text) {
    ParsedSignature parsed;
    if (text.size() > kMaxSignatureFileBytes) {
        parsed.problem = "it is larger than " + std::to_string(kMaxSignatureFileBytes) + " bytes";
        return parsed;
    }
    std::vector<std::string_view> lines;
    if (!SplitLines(text, 4, lines, parsed.problem) ||
        !CommentLine(lines[0], kUntrustedPrefix, 1, parsed.problem) ||
        !CommentLine(lines[2], kTrustedPrefix, 3, parsed.problem)) {
        return parsed;
    }
    // The prefix is known to be there, so the subtraction cannot wrap around.
    if (lines[0].size() - kUntrustedPrefix.size() > kMaxUntrustedCommentBytes) {
        parsed.problem = "line 1 is too long";
        return parsed;
    }
    const auto blob = DecodeBase64(lines[1]);
    if (!blob) {
        parsed.problem = "line 2 is not base64";
        return parsed;
    }
    if (blob->size() != kSignatureBlobBytes || (*blob)[0] != 'E' ||
        ((*blob)[1] != 'D' && (*blob)[1] != 'd')) {
        parsed.problem = "line 2 is not an Ed25519 signature";
        return parsed;
    }
    const std::string_view comment = lines[2].substr(kTrustedPrefix.size());
    if (comment.size() > kMaxTrustedCommentBytes) {
        parsed.problem = "the trusted comment is too long";
        return parsed;
    }
    if (!PrintableUtf8(comment)) {
        parsed.problem = "the trusted comment is not printable UTF-8 text";
        return parsed;
    }
    const auto global = DecodeBase64(lines[3]);
    if (!global || global->size() != kEd25519SignatureBytes) {
        parsed.problem = "line 4 is not the base64 of a 64-byte signature";
        return parsed;
    }
    MinisignSignature signature;
    // The check above let only 'D' and 'd' through, so anything but 'D' means the whole file was
    // signed.
    signature.signedOver = (*blob)[1] == 'D' ? SignedOver::Digest : SignedOver::WholeFile;
    CopyBytes(*blob, 2, signature.keyId);
    CopyBytes(*blob, 2 + kKeyIdBytes, signature.signature);
    // Copied, since `comment` points into the caller's text and the result may outlive it.
    signature.trustedComment.assign(comment);
    CopyBytes(*global, 0, signature.globalSignature);
    parsed.signature = std::move(signature);
    return parsed;
}

std::string KeyIdText(const KeyId& id) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    // The test comes before the decrement takes effect, so the unsigned index runs from 7 to 0 and
    // stops. The bytes 01 02 03 04 05 06 07 08 give "0807060504030201".
    for (std::size_t i = id.size(); i-- > 0;) {
        text.push_back(kHex[id[i] >> 4]);
        text.push_back(kHex[id[i] & 0x0F]);
    }
    return text;
}

} // namespace nimbrel
