#!/bin/bash
# Remakes SignatureTestData.h with minisign (Debian 12's 0.11): two key pairs made here and
# thrown away (only the public keys are kept), and three signatures of the 1000 bytes that
# SignedBytes() makes: key A over the BLAKE2b digest (minisign's default), key A over the whole
# file (-l), and key B.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 31 + 7) & 0xFF for i in range(1000)))' \
    >"$work/data.bin"
for k in a b; do
    minisign -G -W -p "$work/key-$k.pub" -s "$work/key-$k.sec" >/dev/null
done
minisign -S -s "$work/key-a.sec" -m "$work/data.bin" -x "$work/a-digest" \
    -t "fixture build 7, digest" >/dev/null
minisign -S -l -s "$work/key-a.sec" -m "$work/data.bin" -x "$work/a-whole" \
    -t "fixture build 7, whole file" >/dev/null
minisign -S -s "$work/key-b.sec" -m "$work/data.bin" -x "$work/b-digest" \
    -t "fixture build 7, key b" >/dev/null
literal() {
    printf 'inline constexpr std::string_view %s = R"(' "$1"
    cat "$2"
    printf ')";\n'
}
{
    echo '#pragma once'
    echo '// Made by signatures/make-signatures.sh; do not edit.'
    echo
    echo '#include <cstddef>'
    echo '#include <cstdint>'
    echo '#include <string>'
    echo '#include <string_view>'
    echo '#include <vector>'
    echo
    echo 'namespace nimbrel::test {'
    echo
    echo 'inline std::vector<std::uint8_t> SignedBytes() {'
    echo '    std::vector<std::uint8_t> bytes(1000);'
    echo '    for (std::size_t i = 0; i < bytes.size(); ++i) {'
    echo '        bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);'
    echo '    }'
    echo '    return bytes;'
    echo '}'
    echo
    cat <<'CPP'
// The key ID minisign writes into the comment line of a public key file.
inline std::string PrintedKeyId(std::string_view key) {
    const std::string_view line = key.substr(0, key.find('\n'));
    return std::string(line.substr(line.rfind(' ') + 1));
}

CPP
    literal kKeyA "$work/key-a.pub"
    literal kKeyB "$work/key-b.pub"
    literal kSignedByADigest "$work/a-digest"
    literal kSignedByAWhole "$work/a-whole"
    literal kSignedByB "$work/b-digest"
    echo
    echo '} // namespace nimbrel::test'
} >../SignatureTestData.h
