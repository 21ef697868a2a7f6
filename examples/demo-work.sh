# Sourced by run-demo.sh and tools/windows-screenshot.sh: the demo bench's work folder.
#
#   make_demo_work EXAMPLES_DIR MKIMAGE WORK_DIR INI_PATH_LINE_VALUE
#
# The bench keeps its flash contents in the current directory ("persistIn"), so the demo runs in
# WORK_DIR and examples/ stays as it is. Flash contents it names are made there as an older
# firmware, so the update has something to replace; firmware.bin is the newer image, and the
# settings update it on every controller found.
make_demo_work() {
    local examples=$1 mkimage=$2 work=$3 iniPath=$4
    rm -rf "$work"
    mkdir -p "$work"
    local files f i
    files=$(grep -o '"file"[[:space:]]*:[[:space:]]*"[^"]*"' "$examples/demo-bench.json" |
        sed 's/.*"\([^"]*\)"$/\1/' | sort -u || true)
    for f in $files; do
        case "$f" in
        /* | *..*)
            echo "the bench file names $f, outside its folder" >&2
            return 2
            ;;
        esac
        mkdir -p "$work/$(dirname "$f")"
        "$mkimage" --out "$work/$f" --size 64K --image-version "01 02 03 00 00 01" --seed 7
    done
    "$mkimage" --out "$work/firmware.bin" --size 64K --image-version "12 34 56 00 01 02" --seed 3
    {
        printf 'ini path=%s\r\n\r\n[fw_update_function]\r\n' "$iniPath"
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
}
