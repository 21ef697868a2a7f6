// Key and signature files come from outside (a share, an installed folder): their parsing
// must judge any bytes, and what it accepts must come out as it went in.

#include "image/MinisignText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string Encoded(const std::vector<std::uint8_t>& bytes) {
    constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (n > 1) {
            group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        }
        if (n > 2) {
            group |= bytes[i + 2];
        }
        for (std::size_t k = 0; k < 4; ++k) {
            text.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 63] : '=');
        }
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks what the rest is read as.
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        const nimbrel::ParsedPublicKey key = nimbrel::ParsePublicKeyFile(text);
        if (key.key.has_value() != key.problem.empty()) {
            __builtin_trap();
        }
        if (key.key && nimbrel::KeyIdText(key.key->keyId).size() != 16) {
            __builtin_trap();
        }
        break;
    }
    case 1: {
        const nimbrel::ParsedSignature sig = nimbrel::ParseSignatureFile(text);
        if (sig.signature.has_value() != sig.problem.empty()) {
            __builtin_trap();
        }
        if (sig.signature && (sig.signature->trustedComment.size() > text.size() ||
                              sig.signature->trustedComment.find('\n') != std::string::npos)) {
            __builtin_trap();
        }
        break;
    }
    default: {
        // What decodes is canonical: encoding it again gives the same text.
        const auto bytes = nimbrel::DecodeBase64(text);
        if (bytes && Encoded(*bytes) != text) {
            __builtin_trap();
        }
        break;
    }
    }
    return 0;
}
