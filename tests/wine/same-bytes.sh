#!/usr/bin/env bash
# The Windows program under Wine (NimbrelWin.com, the console one that scripts run) and the
# Linux program, on the same bench with faults, in a folder with a non-ASCII name: the flash
# files and VeskVersion.txt must be byte-identical; standard output and error, orvikupd.ini and
# the bench journal identical apart from the paths they contain and the program's own name; the
# exit statuses equal to each other and to the one expected, and an update must have changed the
# flash, so that two programs failing the same way do not pass.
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
win_tool="$win_build/NimbrelWin.com"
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
    cp "$dir/slot0.bin" "$dir/slot0.before"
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

# Shows what differed, not only that something did.
show_diff() {
    sed -n '1,40p' "$1" | sed 's/^/    /' >&2
}

# run_case NAME EXPECTED_STATUS FLASH(changed|same) ARGUMENTS...
run_case() {
    local name=$1 expected=$2 flash=$3
    shift 3
    local before=$failures
    local lin="$root/$name/linux 機台" win="$root/$name/windows 機台"
    make_setup "$lin"
    make_setup "$win"
    local lstatus=0 wstatus=0
    (cd "$lin/韌體 測試" && "$linux_tool" --headless --bench "$lin/bench.json" "$@" \
        >"$lin/stdout" 2>"$lin/stderr") || lstatus=$?
    (cd "$win/韌體 測試" && "$wine" "$win_tool" --headless --bench "$win/bench.json" "$@" \
        >"$win/stdout" 2>"$win/stderr") || wstatus=$?
    [[ $lstatus == "$wstatus" ]] || fail "$name: exit status $lstatus on Linux, $wstatus under Wine"
    [[ $lstatus == "$expected" ]] || fail "$name: exit status $lstatus on Linux, $expected expected"
    local side
    for side in "$lin" "$win"; do
        if cmp -s "$side/slot0.before" "$side/slot0.bin"; then
            [[ $flash == same ]] || fail "$name: the flash of slot 0 did not change ($side)"
        else
            [[ $flash == changed ]] || fail "$name: the flash of slot 0 changed ($side)"
        fi
    done
    for f in slot0.bin slot1.bin slot2.bin "韌體 測試/VeskVersion.txt"; do
        if [[ -e "$lin/$f" || -e "$win/$f" ]]; then
            cmp -s "$lin/$f" "$win/$f" ||
                fail "$name: $f differs: $(cmp "$lin/$f" "$win/$f" 2>&1 | head -n 1)"
        fi
    done
    for f in stdout stderr events.log "韌體 測試/orvikupd.ini"; do
        if [[ -e "$lin/$f" || -e "$win/$f" ]]; then
            [[ -e "$lin/$f" && -e "$win/$f" ]] || { fail "$name: $f only on one side"; continue; }
            if ! diff -u <(normalise "$lin/$f" "$lin" | in_order) \
                <(normalise "$win/$f" "$win" | in_order) \
                >"$root/$name/$(basename "$f").diff"; then
                fail "$name: $f differs (see $root/$name/$(basename "$f").diff):"
                show_diff "$root/$name/$(basename "$f").diff"
            fi
        fi
    done
    if ((failures == before)); then
        echo "same-bytes: $name: exit status $lstatus on both, outputs and files agree"
    else
        echo "same-bytes: $name: $((failures - before)) difference(s)" >&2
    fi
}

# "/A" ends with 2: the third controller fails.
run_case auto-update 2 changed --answer=yes /A
# Two controllers at once on worker threads, each one's flash progress on standard error.
SIDE_BY_SIDE=1 run_case jobs-progress 2 changed --answer=yes --jobs 2 --progress /A
run_case device-log 18 same /O
# No device of the power-management pairs on this bench: "PASS", -1 (255 in a POSIX shell).
run_case power-switch 255 same /P
run_case usage 1 same /?

if ((failures > 0)); then
    echo "same-bytes: $failures difference(s)" >&2
    exit 1
fi
echo "same-bytes: the Linux and the Windows program agree"
