#!/usr/bin/env bash
# Runs the example benches through the program's whole runs ("/A" in its variants, "/O",
# --dry-run, --backup-dir and --restore) in scratch folders and writes one digest per run:
# exit status, standard output and error, every file the run left (text in full, binary as
# SHA-256) and the report without its clock readings. Two digests of the same tree are
# identical; tests/golden/expected/ holds the digests of the tree as it was when they were
# taken, so any change an operator, a script or a file could see shows as a diff.
#
#   bash tests/golden/run-scenarios.sh BUILD_DIR OUT_DIR
set -euo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: run-scenarios.sh BUILD_DIR OUT_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
examples=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../examples" && pwd)
tool="$build/nimbrelwin-cli"
[[ -x "$tool" ]] || tool="$build/nimbrelwin"
mkimage="$build/mkimage"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The scratch folder for one run: the bench's persisted flash files as an older firmware, a
# newer image and settings that select every slot for operation OP (erase, update, table,
# keep).
prepare() {
    local bench=$1 dir=$2 op=$3
    mkdir -p "$dir"
    local f
    for f in $(grep -o '"file"[[:space:]]*:[[:space:]]*"[^"]*"' "$examples/$bench" |
        sed 's/.*"\([^"]*\)"$/\1/' | sort -u); do
        mkdir -p "$dir/$(dirname "$f")"
        "$mkimage" --out "$dir/$f" --size 64K --image-version "01 02 03 00 00 01" --seed 7 >/dev/null
    done
    "$mkimage" --out "$dir/firmware.bin" --size 64K --image-version "12 34 56 00 01 02" --seed 3 >/dev/null
    local erase=0 update=0 table=0 keep=0 fw=firmware.bin
    case "$op" in
    nofile) update=1 fw=missing.bin ;;
    erase) erase=1 ;;
    update) update=1 ;;
    table) table=1 ;;
    keep) update=1 keep=1 ;;
    none) ;;
    esac
    {
        printf '[fw_update_function]\r\nload_fw=%s\r\n' "$fw"
        printf 'erase_all_content_of_spi_flash_rom_only=%d\r\n' "$erase"
        printf 'update_orvik_spi_flash_rom=%d\r\n' "$update"
        printf "don't_update_customer_configuration_table=%d\r\n" "$keep"
        printf "don't_update_firmware_record_table=%d\r\n" "$keep"
        printf 'update_orvik_spi_flash_rom_register_table_only=%d\r\n' "$table"
        local i
        for i in $(seq 0 15); do
            printf 'DEV %d=1\r\n' "$i"
        done
        printf '\r\n'
    } >"$dir/orvikupd.ini"
}

# The digest of a finished run in DIR: its status, streams and files, with the scratch path,
# the backups' time stamps and the report's clock readings taken out.
digest() {
    local dir=$1 status=$2 name=$3
    {
        echo "== status $status"
        local f
        for f in stdout stderr; do
            echo "== $f"
            sed "s#$scratch#<SCRATCH>#g; s#$examples#<EXAMPLES>#g; s/[0-9]\{8\}T[0-9]\{6\}/<UTC>/g" "$dir/.$f"
        done
        (cd "$dir" && find . -type f ! -name '.stdout' ! -name '.stderr' | LC_ALL=C sort) |
            while read -r f; do
                local shown=${f//[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]T[0-9][0-9][0-9][0-9][0-9][0-9]/<UTC>}
                if [[ "$f" == *.json ]]; then
                    echo "== file $shown"
                    python3 - "$dir/$f" "$scratch" "$examples" <<'EOF'
import json, re, sys
def scrub(v):
    if isinstance(v, dict):
        return {k: ("<clock>" if k == "realMs" or (k in ("time", "created") and isinstance(x, str))
                    else scrub(x)) for k, x in v.items()}
    if isinstance(v, list):
        return [scrub(x) for x in v]
    if isinstance(v, str):
        v = v.replace(sys.argv[2], "<SCRATCH>").replace(sys.argv[3], "<EXAMPLES>")
        return re.sub(r"[0-9]{8}T[0-9]{6}", "<UTC>", v)
    return v
text = open(sys.argv[1], encoding="utf-8").read()
try:
    print(json.dumps(scrub(json.loads(text)), indent=1, sort_keys=False))
except ValueError:
    print(text)
EOF
                elif grep -Iq . "$dir/$f" 2>/dev/null || [[ ! -s "$dir/$f" ]]; then
                    echo "== file $shown"
                    sed "s#$scratch#<SCRATCH>#g; s#$examples#<EXAMPLES>#g; s/[0-9]\{8\}T[0-9]\{6\}/<UTC>/g" "$dir/$f"
                else
                    echo "== file $shown sha256 $(sha256sum <"$dir/$f" | cut -d' ' -f1)"
                fi
            done
    } >"$out/$name.txt"
}

# run NAME BENCH OP ARGS...: one run of the program in a fresh scratch folder.
run() {
    local name=$1 bench=$2 op=$3
    shift 3
    local dir="$scratch/$name"
    rm -rf "$dir"
    prepare "$bench" "$dir" "$op"
    local status=0
    (cd "$dir" && "$tool" --headless --bench "$examples/$bench" "$@" >.stdout 2>.stderr) ||
        status=$?
    digest "$dir" "$status" "$name"
}

# again NAME FROM ARGS...: one more run in the folder a previous run FROM left.
again() {
    local name=$1 from=$2
    shift 2
    local dir="$scratch/$name"
    rm -rf "$dir"
    cp -a "$scratch/$from" "$dir"
    rm -f "$dir/.stdout" "$dir/.stderr"
    local bench
    bench=$(cat "$dir/.bench")
    local status=0
    (cd "$dir" && "$tool" --headless --bench "$examples/$bench" "$@" >.stdout 2>.stderr) ||
        status=$?
    digest "$dir" "$status" "$name"
}

for bench in demo-bench.json line-16.json; do
    b=${bench%.json}
    run "$b-auto" "$bench" update --answer=yes --report report.json /A
    run "$b-auto-no" "$bench" update --answer=no --report report.json /A
    run "$b-auto-erase" "$bench" erase --report report.json /A
    run "$b-auto-table" "$bench" table --report report.json /A
    run "$b-auto-keep" "$bench" keep --answer=yes --report report.json /A
    run "$b-auto-none" "$bench" none --report report.json /A
    run "$b-auto-match" "$bench" update --report report.json /A /L 010203XXXXXX
    run "$b-auto-nomatch" "$bench" update --report report.json /A /L 123456XXXXXX
    run "$b-auto-jobs" "$bench" update --jobs 4 --report report.json /A
    run "$b-log" "$bench" update --report report.json /O
    run "$b-list" "$bench" update --report report.json
    run "$b-dry" "$bench" update --dry-run --report report.json /A
    run "$b-dry-erase" "$bench" erase --dry-run --report report.json /A
    run "$b-dry-keep" "$bench" keep --dry-run --report report.json /A
    run "$b-dry-nomatch" "$bench" update --dry-run --report report.json /A /L 123456XXXXXX
    # A missing image: every selected slot fails the file check.
    run "$b-auto-nofile" "$bench" nofile --report report.json /A
    mkdir -p "$scratch/$b-backup"
    echo "$bench" >"$scratch/$b-backup/.bench"
    prepare "$bench" "$scratch/$b-backup" update
    mkdir -p "$scratch/$b-backup/backups"
    status=0
    (cd "$scratch/$b-backup" &&
        "$tool" --headless --bench "$examples/$bench" --backup-dir backups --report report.json \
            /A >.stdout 2>.stderr) || status=$?
    digest "$scratch/$b-backup" "$status" "$b-backup"
    first=$(cd "$scratch/$b-backup" && find backups -name '*.bin' | LC_ALL=C sort | head -1)
    again "$b-restore-dry" "$b-backup" --restore "$first" --dry-run --report restore.json
    again "$b-restore" "$b-backup" --restore "$first" --report restore.json
    again "$b-restore-bad" "$b-backup" --restore backups/none.bin --report restore.json
done
