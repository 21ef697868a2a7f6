#include "image/Ed25519.h"

#include <gcrypt.h>

#include <climits>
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

bool Ed25519Verify(std::span<const std::uint8_t, 32> publicKey,
                   std::span<const std::uint8_t, 64> signature,
                   std::span<const std::uint8_t> message) {
    if (!LibraryReady() || message.size() > static_cast<std::size_t>(INT_MAX)) {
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
