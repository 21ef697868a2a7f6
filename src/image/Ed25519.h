#pragma once
// The two primitives the signature check needs, from the system's crypto library.

#include <array>
#include <cstdint>
#include <span>

namespace nimbrel {

// Plain Ed25519 (not the prehashed variant) of message under the 32-byte public key.
bool Ed25519Verify(std::span<const std::uint8_t, 32> publicKey,
                   std::span<const std::uint8_t, 64> signature,
                   std::span<const std::uint8_t> message);

// BLAKE2b with a 64-byte digest, unkeyed.
std::array<std::uint8_t, 64> Blake2b512(std::span<const std::uint8_t> data);

} // namespace nimbrel
