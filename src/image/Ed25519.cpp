#include "image/Ed25519.h"

#include <gcrypt.h>

#include <memory>

namespace nimbrel {
namespace {

struct SexpRelease {
    void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpRelease>;

// The library keeps its set-up in the process; it is done once, by whoever comes first, and
// asks for no secure memory: only public keys are ever handled here.
bool LibraryReady() {
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P) != 0) {
        return true;
    }
    if (gcry_check_version(GCRYPT_VERSION) == nullptr) {
        return false;
    }
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
}

Sexp Build(const char* format, auto... args) {
    gcry_sexp_t sexp = nullptr;
    if (gcry_sexp_build(&sexp, nullptr, format, args...) != 0) {
        return nullptr;
    }
    return Sexp(sexp);
}

} // namespace

bool UsableEd25519Key(std::span<const std::uint8_t, 32> publicKey) {
    // Little-endian y in the low 255 bits; the top bit is the sign of x.
    const auto byte = [&](std::size_t i) {
        return static_cast<std::uint8_t>(i == 31 ? publicKey[i] & 0x7F : publicKey[i]);
    };
    bool highLimbZero = true;
    for (std::size_t i = 24; i < 32; ++i) {
        highLimbZero = highLimbZero && byte(i) == 0;
    }
    // p - 1 = 2^255 - 20 and anything above it: EC FF ... FF 7F and up.
    bool atLeastPMinus1 = byte(0) >= 0xEC && byte(31) == 0x7F;
    for (std::size_t i = 1; i < 31; ++i) {
        atLeastPMinus1 = atLeastPMinus1 && byte(i) == 0xFF;
    }
    return !highLimbZero && !atLeastPMinus1;
}

bool Ed25519Verify(std::span<const std::uint8_t, 32> publicKey,
                   std::span<const std::uint8_t, 64> signature,
                   std::span<const std::uint8_t> message) {
    if (!LibraryReady() || !UsableEd25519Key(publicKey) ||
        message.size() > kMaxEd25519MessageBytes) {
        return false;
    }
    const Sexp key = Build("(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                           static_cast<int>(publicKey.size()), publicKey.data());
    const Sexp sig =
        Build("(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32, signature.data() + 32);
    const Sexp data = Build("(data (flags eddsa) (hash-algo sha512) (value %b))",
                            static_cast<int>(message.size()), message.data());
    if (!key || !sig || !data) {
        return false;
    }
    return gcry_pk_verify(sig.get(), data.get(), key.get()) == 0;
}

std::array<std::uint8_t, 64> Blake2b512(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 64> digest{};
    if (LibraryReady()) {
        gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), data.data(), data.size());
    }
    return digest;
}

} // namespace nimbrel
