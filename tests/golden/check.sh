#!/usr/bin/env bash
# Compares the digests of the example runs (run-scenarios.sh) with those kept in expected/.
#
#   bash tests/golden/check.sh BUILD_DIR [--update]
#
# --update writes the current digests into expected/ instead: only for a change of behaviour
# that is meant, and reviewed as a diff of expected/.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ $# -lt 1 ]]; then
    echo "usage: check.sh BUILD_DIR [--update]" >&2
    exit 2
fi
actual=$(mktemp -d)
trap 'rm -rf "$actual"' EXIT
bash "$here/run-scenarios.sh" "$1" "$actual"
if [[ "${2:-}" == "--update" ]]; then
    rm -rf "$here/expected"
    cp -r "$actual" "$here/expected"
    echo "digests written to $here/expected"
    exit 0
fi
if ! diff -ru "$here/expected" "$actual"; then
    echo "check.sh: the example runs differ from tests/golden/expected (diff above)" >&2
    exit 1
fi
echo "check.sh: $(ls "$actual" | wc -l) example runs identical to tests/golden/expected"
