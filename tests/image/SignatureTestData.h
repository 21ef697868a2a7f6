#pragma once
// Made by signatures/make-signatures.sh; do not edit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::test {

inline std::vector<std::uint8_t> SignedBytes() {
    std::vector<std::uint8_t> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    }
    return bytes;
}

// The key ID minisign writes into the comment line of a public key file.
inline std::string PrintedKeyId(std::string_view key) {
    const std::string_view line = key.substr(0, key.find('\n'));
    return std::string(line.substr(line.rfind(' ') + 1));
}

inline constexpr std::string_view kKeyA = R"(untrusted comment: minisign public key 2A475CA116BF84D6
RWTWhL8WoVxHKuQq6lpRflj1itODeJWc3hpOGlG2sd/ScayuUscxeqfk
)";
inline constexpr std::string_view kKeyB = R"(untrusted comment: minisign public key 15A08A3D2D376639
RWQ5ZjctPYqgFfQveo5VLdKwQdiURy/iy+dYoexKcfwqpHSnr9jAHhwu
)";
inline constexpr std::string_view kSignedByADigest =
    R"(untrusted comment: signature from minisign secret key
RUTWhL8WoVxHKt157cERbzGj08tIVapy0vlo7hxJ4NC4HoXe18ab0iXP/+dNeBX6E08W/GvbqNRwy3Vf8XHnkY2cB4P1q9SOGgA=
trusted comment: fixture build 7, digest
yTXqASdRqhxoIWCv8ClYUJbFEH6hPSX9PeeW8dTMfpAPbhTMn27+Qsu7RzGPLYlcUtQ8PhDe8zoN+yG0DxbbCw==
)";
inline constexpr std::string_view kSignedByAWhole =
    R"(untrusted comment: signature from minisign secret key
RWTWhL8WoVxHKpuPcpxtA4Za5+0PBchp0vE252SdQ+fjnRA8qdAOeahG/FZVTU+AI+ntFaC3Jk176Dkq/NG75h8LJcmi1lM5Dwc=
trusted comment: fixture build 7, whole file
5YUWPuqiPBkRT7xmeN7uy8q1PZLC+RsuNYziNR1T9Z3TaGBRmwKghOXQRv0eDXm7OnGvxxA01Q8ofJghW3gxBg==
)";
inline constexpr std::string_view kSignedByB =
    R"(untrusted comment: signature from minisign secret key
RUQ5ZjctPYqgFfQehXr1b7TLs+e3dW0x/DgOHpX6htdM99d5Q8qZTZ4f8OM2tKaPAPQgqd6wVdc2LTYQ9yPrEwc3fZdeC1SOtgY=
trusted comment: fixture build 7, key b
0dUVvWzj1jbceKPpbeOqhjpVEresk4vHisISUbG6PTgocZYHP41nA3o6uBEkbxa5OK2bur/7m4VPuIYRAoh9Bg==
)";

} // namespace nimbrel::test
