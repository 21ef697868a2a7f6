#pragma once
// The text forms of minisign public keys and signatures: strict base64 and the line layout.
// Pure parsing, no cryptography; every input gets a result or a reason, never a throw.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kEd25519KeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;
// Larger files are refused before they are parsed.
inline constexpr std::size_t kMaxKeyFileBytes = 4096;
inline constexpr std::size_t kMaxSignatureFileBytes = 16384;
inline constexpr std::size_t kMaxTrustedCommentBytes = 8192;

using KeyId = std::array<std::uint8_t, kKeyIdBytes>;

struct MinisignPublicKey {
    KeyId keyId{};
    std::array<std::uint8_t, kEd25519KeyBytes> key{};
};

enum class SignedOver {
    Digest,    // "ED": the file's BLAKE2b-512 digest
    WholeFile, // "Ed": the file itself (minisign -l)
};

struct MinisignSignature {
    SignedOver signedOver = SignedOver::Digest;
    KeyId keyId{};
    std::array<std::uint8_t, kEd25519SignatureBytes> signature{};
    std::string trustedComment; // the text after "trusted comment: "
    std::array<std::uint8_t, kEd25519SignatureBytes> globalSignature{};
};

struct ParsedPublicKey {
    std::optional<MinisignPublicKey> key;
    std::string problem; // why not, when key is empty
};

struct ParsedSignature {
    std::optional<MinisignSignature> signature;
    std::string problem; // why not, when signature is empty
};

// Standard alphabet with padding, nothing else (no spaces, no line breaks, canonical last
// character); nullopt for anything else.
std::optional<std::vector<std::uint8_t>> DecodeBase64(std::string_view text);

// A public key file: "untrusted comment: ..." and the base64 of "Ed", key ID and key.
ParsedPublicKey ParsePublicKeyFile(std::string_view text);

// A signature file: "untrusted comment: ...", the base64 of the algorithm, key ID and
// signature, "trusted comment: ..." and the base64 of the global signature.
ParsedSignature ParseSignatureFile(std::string_view text);

// The key ID as minisign prints it: 16 upper-case hex digits, last byte first.
std::string KeyIdText(const KeyId& id);

} // namespace nimbrel
