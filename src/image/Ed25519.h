#pragma once
// The two primitives the signature check needs, from the system's crypto library.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace nimbrel {

// The longest message Ed25519Verify takes: the library holds a message in one expression
// whose parts are at most 64 KB.
inline constexpr std::size_t kMaxEd25519MessageBytes = 65024;

// Whether the library can use the key. It stops the process on a few encodings (a y
// coordinate below 2^192, or p - 1) instead of refusing them; random keys are never one.
bool UsableEd25519Key(std::span<const std::uint8_t, 32> publicKey);

// Plain Ed25519 (not the prehashed variant) of message under the 32-byte public key; false
// for a key that is not usable or a message longer than kMaxEd25519MessageBytes.
bool Ed25519Verify(std::span<const std::uint8_t, 32> publicKey,
                   std::span<const std::uint8_t, 64> signature,
                   std::span<const std::uint8_t> message);

// BLAKE2b with a 64-byte digest, unkeyed.
std::array<std::uint8_t, 64> Blake2b512(std::span<const std::uint8_t> data);

} // namespace nimbrel
