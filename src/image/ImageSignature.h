#pragma once
// The opt-in signature check of a loaded image: when the trusted-keys folder holds keys, the
// image needs "<image>.minisig" beside it, signed by one of them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel {

class TrustedKeyFolder;

struct ImageSignature {
    bool required = false; // the folder holds keys: the image needed a signature
    bool passed = false;   // a trusted key signs these very bytes and the trusted comment
    std::string keyId;     // the signing key's ID, once the signature file could be read
    std::string trustedComment;
    std::string reason;                   // why the image was refused, when it was
    std::vector<std::string> refusedKeys; // key files set aside, each "<path>: <why>"
};

// Reads the folder as it is now and checks the signature file beside imagePath over data.
// A folder that is missing or holds no "*.pub" file asks for nothing (required stays false).
// One that holds any, or breaks a rule itself, asks for a signature even when none of its keys
// can be used, so a key installed wrongly never turns the check off.
ImageSignature CheckImageSignature(const TrustedKeyFolder& folder, std::string_view imagePath,
                                   std::span<const std::uint8_t> data);

// "<image>.minisig".
std::string SignatureFilePath(std::string_view imagePath);

} // namespace nimbrel
