#!/usr/bin/env bash
# The Windows program under Wine and the Linux program, on the same bench with faults, in a
# folder with a non-ASCII name: the flash files and VeskVersion.txt must be byte-identical;
# standard output and error, orvikupd.ini and the bench journal identical apart from the paths they
# contain and the program's own name; the exit statuses equal.
#
#   bash tests/wine/same-bytes.sh LINUX_BUILD_DIR WINDOWS_X64_BUILD_DIR
set -euo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: bash tests/wine/same-bytes.sh LINUX_BUILD_DIR WINDOWS_X64_BUILD_DIR" >&2
    exit 2
fi
linux_build=$(cd "$1" && pwd)
win_build=$(cd "$2" && pwd)
linux_tool="$linux_build/nimbrelwin"
mkimage="$linux_build/mkimage"
win_tool="$win_build/NimbrelWin.exe"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
for f in "$linux_tool" "$mkimage" "$win_tool" "$wine"; do
    if [[ ! -x "$f" && ! -f "$f" ]]; then
        echo "same-bytes: $f is missing" >&2
        exit 2
    fi
done
export WINEPREFIX="$win_build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

root="$win_build/same-bytes"
rm -rf "$root"
mkdir -p "$root"
failures=0
fail() {
    echo "same-bytes: FAIL: $*" >&2
    failures=$((failures + 1))
}

# One machine: three controllers with persisted flash, the second one's first program
# commands lost (the update retries), the third one's flash never answering.
make_setup() {
    local dir=$1
    mkdir -p "$dir/韌體 測試"
    "$mkimage" --out "$dir/slot0.bin" --size 64K --image-version "12 34 56 00 01 01" --seed 5 >/dev/null
    "$mkimage" --out "$dir/slot1.bin" --size 64K --image-version "12 34 56 00 01 03" --seed 6 >/dev/null
    "$mkimage" --out "$dir/slot2.bin" --size 64K --image-version "12 34 56 00 01 04" --seed 7 >/dev/null
    "$mkimage" --out "$dir/韌體 測試/fw.bin" --size 64K --image-version "12 34 56 00 01 02" --seed 9 \
        >/dev/null
    cat >"$dir/bench.json" <<'JSON'
{"journal":"events.log","devices":[
 {"location":"03:00.0","vendorId":"0xE1A5","deviceId":"0xC512","configVersion":"fromFlash",
  "flash":{"part":"W25X10CL","content":{"file":"slot0.bin","persist":true}}},
 {"location":"04:00.0","vendorId":"0xE1A5","deviceId":"0xC512","configVersion":"fromFlash",
  "flash":{"part":"W25X10CL","content":{"file":"slot1.bin","persist":true},
           "faults":{"failFirstPrograms":1}}},
 {"location":"05:00.0","vendorId":"0xE1A5","deviceId":"0xC512",
  "flash":{"part":"W25X10CL","content":{"file":"slot2.bin","persist":true},
           "faults":{"noAnswer":true}}}]}
JSON
    printf '[fw_update_function]\r\nload_fw=fw.bin\r\nupdate_orvik_spi_flash_rom=1\r\n' \
        >"$dir/韌體 測試/orvikupd.ini"
    printf "don't_update_customer_configuration_table=1\r\nDEV 0=1\r\nDEV 1=1\r\nDEV 2=1\r\n" \
        >>"$dir/韌體 測試/orvikupd.ini"
}

# Paths and the program's name replaced, so that only what must match is compared. The work
# folder goes before the machine folder holding it, so that the separator between the two (/ or
# \) is part of what is replaced.
sed_literal() {
    printf '%s' "$1" | sed 's/[\\.|*[^$]/\\&/g'
}
path_rules() {
    local path=$1 name=$2
    printf '%s\n' "s|$(sed_literal "Z:$(printf '%s' "$path" | tr / '\\')")|$name|g"
    printf '%s\n' "s|$(sed_literal "$path")|$name|g"
}
normalise() {
    local file=$1 dir=$2
    sed -e "$(path_rules "$dir/韌體 測試" '<WORK>')" -e "$(path_rules "$dir" '<DIR>')" \
        -e 's|^ini path=.*\r$|ini path=<PATH>\r|' \
        -e 's|NimbrelWin|<PROGRAM>|g; s|nimbrelwin|<PROGRAM>|g' "$file"
}

# Controllers worked on side by side report in any order: each controller's lines (the text
# before the first colon names it) keep theirs.
in_order() {
    if [[ -n ${SIDE_BY_SIDE:-} ]]; then sort -s -t: -k1,1; else cat; fi
}

run_case() {
    local name=$1
    shift
    local lin="$root/$name/linux 機台" win="$root/$name/windows 機台"
    make_setup "$lin"
    make_setup "$win"
    local lstatus=0 wstatus=0
    (cd "$lin/韌體 測試" && "$linux_tool" --headless --bench "$lin/bench.json" "$@" \
        >"$lin/stdout" 2>"$lin/stderr") || lstatus=$?
    (cd "$win/韌體 測試" && "$wine" "$win_tool" --headless --bench "$win/bench.json" "$@" \
        >"$win/stdout" 2>"$win/stderr") || wstatus=$?
    [[ $lstatus == "$wstatus" ]] || fail "$name: exit status $lstatus on Linux, $wstatus under Wine"
    for f in slot0.bin slot1.bin slot2.bin "韌體 測試/VeskVersion.txt"; do
        if [[ -e "$lin/$f" || -e "$win/$f" ]]; then
            cmp -s "$lin/$f" "$win/$f" || fail "$name: $f differs"
        fi
    done
    for f in stdout stderr events.log "韌體 測試/orvikupd.ini"; do
        if [[ -e "$lin/$f" || -e "$win/$f" ]]; then
            [[ -e "$lin/$f" && -e "$win/$f" ]] || { fail "$name: $f only on one side"; continue; }
            if ! diff -u <(normalise "$lin/$f" "$lin" | in_order) \
                <(normalise "$win/$f" "$win" | in_order) \
                >"$root/$name/$(basename "$f").diff"; then
                fail "$name: $f differs (see $root/$name/$(basename "$f").diff)"
            fi
        fi
    done
    echo "same-bytes: $name: exit status $lstatus on both"
}

run_case auto-update --answer=yes /A
# Two controllers at once on worker threads, each one's flash progress on standard error.
SIDE_BY_SIDE=1 run_case jobs-progress --answer=yes --jobs 2 --progress /A
run_case device-log /O
run_case power-switch /P
run_case usage /?

if ((failures > 0)); then
    echo "same-bytes: $failures difference(s)" >&2
    exit 1
fi
echo "same-bytes: the Linux and the Windows program agree"
