/*
 * Decides whether a loaded image meets the demands of the trusted-keys folder. CheckImageSignature
 * sorts the folder's key files into usable and refused ones, settles from both whether a signature
 * is required, and only with a usable key reads the signature file and passes it on to
 * VerifyImageSignature. Every early return leaves passed false, so required and passed have to be
 * read together: both false means nothing was asked for.
 */
#include "image/ImageSignature.h"

#include "image/Ed25519.h"
#include "image/MinisignText.h"
#include "image/SignatureCheck.h"
#include "platform/RegularFile.h"
#include "platform/TrustedKeyFolder.h"

namespace nimbrel {

std::string SignatureFilePath(std::string_view imagePath) {
    std::string path(imagePath);
    path += ".minisig";
    return path;
}

ImageSignature CheckImageSignature(const TrustedKeyFolder& folder, std::string_view imagePath,
                                   std::span<const std::uint8_t> data) {
    ImageSignature result;
    KeyFolderRead read = folder.ReadKeyFiles();
    if (!read.present) {
        return result;
    }
    result.refusedKeys = std::move(read.refused);
    std::vector<MinisignPublicKey> keys;
    for (const KeyFileText& file : read.files) {
        ParsedPublicKey parsed = ParsePublicKeyFile(file.text);
        // Well-formed text is not enough: an unusable key that got into `keys` would keep the
        // keys.empty() refusal below from being reached.
        if (parsed.key && !UsableEd25519Key(parsed.key->key)) {
            result.refusedKeys.push_back(file.path + ": not a usable Ed25519 key");
        } else if (parsed.key) {
            keys.push_back(*parsed.key);
        } else {
            result.refusedKeys.push_back(file.path +
                                         ": not a minisign public key: " + parsed.problem);
        }
    }
    // One malformed key file alone gives no keys but one refusal, so required is true and the
    // image is refused further down.
    result.required = !read.folderProblem.empty() || !keys.empty() || !result.refusedKeys.empty();
    if (!result.required) {
        return result;
    }
    if (!read.folderProblem.empty()) {
        result.reason = "the trusted-keys folder is refused: " + read.folderProblem;
        return result;
    }
    if (keys.empty()) {
        result.reason = "no key in " + folder.Where() + " can be trusted";
        return result;
    }

    const std::string signaturePath = SignatureFilePath(imagePath);
    std::vector<std::uint8_t> bytes;
    switch (ReadRegularFile(signaturePath, kMaxSignatureFileBytes, bytes)) {
    case FileReadResult::Read:
        break;
    case FileReadResult::TooLarge:
        result.reason = signaturePath + " is larger than a signature file can be";
        return result;
    case FileReadResult::NotReadable:
    case FileReadResult::NoMemory:
        result.reason = "no signature file " + signaturePath + " can be read";
        return result;
    }
    // The view borrows from bytes, which has to stay unchanged until the verification is done.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    SignatureVerdict verdict = VerifyImageSignature(data, text, keys);
    result.passed = verdict.passed;
    // Copied on failure too, so a refusal can still name the key.
    result.keyId = std::move(verdict.keyId);
    result.trustedComment = std::move(verdict.trustedComment);
    if (!verdict.passed) {
        result.reason = signaturePath + ": " + verdict.reason;
    }
    return result;
}

} // namespace nimbrel
