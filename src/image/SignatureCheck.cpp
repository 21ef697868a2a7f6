/*
 * Checks a signature file against an image in two steps that must both succeed with the same key.
 * The key ID in the file picks the trusted key, the first signature is verified over the image or
 * its digest, and the global signature over that signature plus the trusted comment. Each failure
 * returns at once with a reason, and passed and the trusted comment are set only at the very end.
 */
#include "image/SignatureCheck.h"

#include "image/Ed25519.h"

#include <algorithm>
#include <vector>

namespace nimbrel {

SignatureVerdict VerifyImageSignature(std::span<const std::uint8_t> image,
                                      std::string_view signatureText,
                                      std::span<const MinisignPublicKey> keys) {
    SignatureVerdict verdict;
    ParsedSignature parsed = ParseSignatureFile(signatureText);
    if (!parsed.signature) {
        verdict.reason = "the signature file is malformed: " + parsed.problem;
        return verdict;
    }
    const MinisignSignature& sig = *parsed.signature;
    // Set before the key is looked up, so the refusals below can name it.
    verdict.keyId = KeyIdText(sig.keyId);
    // The ID only selects a key and proves nothing by itself. If two keys share an ID, the first
    // one is used and the other is not tried.
    const auto key = std::find_if(keys.begin(), keys.end(),
                                  [&](const MinisignPublicKey& k) { return k.keyId == sig.keyId; });
    if (key == keys.end()) {
        verdict.reason = "it is signed with key " + verdict.keyId + ", which is not trusted";
        return verdict;
    }
    if (!UsableEd25519Key(key->key)) {
        verdict.reason = "trusted key " + verdict.keyId + " is not a usable Ed25519 key";
        return verdict;
    }
    // Only this form has a size limit: the other passes a 64-byte digest on, whatever the image's
    // size.
    if (sig.signedOver == SignedOver::WholeFile && image.size() > kMaxEd25519MessageBytes) {
        verdict.reason = "a signature over the whole file (minisign -l) can be checked for "
                         "files of up to " +
                         std::to_string(kMaxEd25519MessageBytes) +
                         " bytes only; sign the image with minisign's default form";
        return verdict;
    }
    bool matches = false;
    if (sig.signedOver == SignedOver::Digest) {
        const std::array<std::uint8_t, 64> digest = Blake2b512(image);
        matches = Ed25519Verify(key->key, sig.signature, digest);
    } else {
        matches = Ed25519Verify(key->key, sig.signature, image);
    }
    if (!matches) {
        verdict.reason = "the signature of key " + verdict.keyId +
                         " does not match the image (changed after signing, or not this file's)";
        return verdict;
    }
    // The trusted comment is signed together with the file's signature.
    std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
    // A five-byte comment makes a 69-byte message. With the signature in front, a comment taken
    // from another image's signature file does not verify here, even when the same key signed
    // both.
    global.insert(global.end(), sig.trustedComment.begin(), sig.trustedComment.end());
    if (!Ed25519Verify(key->key, sig.globalSignature, global)) {
        verdict.reason = "the trusted comment does not match its signature by key " + verdict.keyId;
        return verdict;
    }
    verdict.passed = true;
    verdict.trustedComment = sig.trustedComment;
    return verdict;
}

} // namespace nimbrel
