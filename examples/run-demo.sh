#!/usr/bin/env bash
# Demo on the simulated bench: build a firmware image, let the program update every controller
# of the demo bench in automatic mode, then start it once more, as after the restart, so the
# list shows the version the controllers now report.
#
#   bash examples/run-demo.sh BUILD_DIR
#
# The second start opens the window where a display is available and runs headless otherwise;
# NIMBREL_DEMO_HEADLESS=1 keeps it headless.
set -euo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: bash examples/run-demo.sh BUILD_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
examples=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tool="$build/nimbrelwin"
mkimage="$build/mkimage"
for exe in "$tool" "$mkimage"; do
    if [[ ! -x "$exe" ]]; then
        echo "run-demo: $exe is missing; build the nimbrelwin and mkimage targets first" >&2
        exit 2
    fi
done
if [[ ! -f "$examples/demo-bench.json" ]]; then
    echo "run-demo: $examples/demo-bench.json is missing" >&2
    exit 2
fi

work="$build/demo"
rm -rf "$work"
mkdir -p "$work"

# The bench keeps its flash contents in the current directory ("persistIn"), so the demo runs
# in $work and examples/ stays as it is. Flash contents it names are made here as an older
# firmware, so the update has something to replace.
files=$(grep -o '"file"[[:space:]]*:[[:space:]]*"[^"]*"' "$examples/demo-bench.json" |
    sed 's/.*"\([^"]*\)"$/\1/' | sort -u || true)
for f in $files; do
    case "$f" in
    /* | *..*)
        echo "run-demo: the bench file names $f, outside its folder" >&2
        exit 2
        ;;
    esac
    mkdir -p "$work/$(dirname "$f")"
    "$mkimage" --out "$work/$f" --size 64K --version "01 02 03 00 00 01" --seed 7
done

"$mkimage" --out "$work/firmware.bin" --size 64K --version "12 34 56 00 01 02" --seed 3

# The settings: update the firmware from firmware.bin on every controller found.
{
    printf 'ini path=%s\r\n\r\n[fw_update_function]\r\n' "$work/orvikupd.ini"
    printf 'load_fw=firmware.bin\r\n'
    printf 'erase_all_content_of_spi_flash_rom_only=0\r\n'
    printf 'update_orvik_spi_flash_rom=1\r\n'
    printf "don't_update_customer_configuration_table=0\r\n"
    printf "don't_update_firmware_record_table=0\r\n"
    printf 'update_orvik_spi_flash_rom_register_table_only=0\r\n'
    for i in $(seq 0 15); do
        printf 'DEV %d=1\r\n' "$i"
    done
    printf '\r\n'
} >"$work/orvikupd.ini"

cd "$work"
echo "== Automatic update (/A) on the demo bench =="
status=0
"$tool" --headless --bench "$examples/demo-bench.json" --answer=yes --report report.json /A ||
    status=$?
echo "== exit status $status =="

echo
echo "== Started again, as after the restart =="
second_front_end=()
if [[ "${NIMBREL_DEMO_HEADLESS:-0}" == "1" ]]; then
    second_front_end=(--headless)
fi
"$tool" "${second_front_end[@]}" --bench "$examples/demo-bench.json" || true

journal=$(grep -o '"journal"[[:space:]]*:[[:space:]]*"[^"]*"' "$examples/demo-bench.json" |
    sed 's/.*"\([^"]*\)"$/\1/' || true)
if [[ -n "$journal" && -f "$journal" ]]; then
    echo
    echo "== What the bench saw ($journal) =="
    cat "$journal"
fi
echo
echo "== The run's report: $work/report.json =="
exit "$status"
