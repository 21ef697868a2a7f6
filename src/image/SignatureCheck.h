#pragma once
// Verifies a minisign signature of a loaded image against the trusted public keys.

#include "image/MinisignText.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace nimbrel {

struct SignatureVerdict {
    bool passed = false;
    std::string keyId;          // the signing key's ID, once the signature file could be read
    std::string trustedComment; // only when passed
    std::string reason;         // why not, when not passed
};

// Checks that signatureText signs exactly `image` with one of `keys`, and that its trusted
// comment carries the key's global signature.
SignatureVerdict VerifyImageSignature(std::span<const std::uint8_t> image,
                                      std::string_view signatureText,
                                      std::span<const MinisignPublicKey> keys);

} // namespace nimbrel
