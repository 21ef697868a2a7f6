#!/usr/bin/env bash
# make test-kernel: the program on Debian's own kernel in a QEMU guest (TCG), against Orvik
# functions the kernel really enumerates (tests/kernel/module), their register windows served by
# the bench's models on this host (tests/kernel/host), each case compared with the same case on
# the bench. usage: run.sh BUILD_DIR [WORK_DIR]
set -euo pipefail

tree=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR [WORK_DIR]}" && pwd)
work=${2:-$tree/build-kernel}
mkdir -p "$work"
work=$(cd "$work" && pwd)
here=$tree/tests/kernel
export DEBIAN_FRONTEND=noninteractive

# The guest's RAM is a shared file; [shm_base, +shm_size) is kept from the guest's kernel and
# holds the bus window (BAR 0 of each function) and, in its last page, the request word.
ram_mb=512
shm_base=0x10000000
shm_size=0x100000
guest_timeout=${KERNEL_GUEST_TIMEOUT:-420}

say() { echo "test-kernel: $*"; }
skip() {
    say "SKIPPED: $*"
    echo "test-kernel: 0 passed, 0 failed, 1 skipped"
    exit 0
}
fail_setup() {
    say "FAILED: $*"
    echo "test-kernel: 0 passed, 1 failed"
    exit 1
}

for tool in nimbrelwin-cli mkimage kernel_window_host kernel_device_console; do
    [ -x "$build/$tool" ] || fail_setup "$build/$tool is missing (build it first)"
done

# --- the kernel Debian's linux-image-amd64 points at today --------------------------------
resolve_image() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}
image_pkg=$(resolve_image || true)
if [ -z "$image_pkg" ]; then
    apt-get update >/dev/null 2>&1 || true
    image_pkg=$(resolve_image || true)
fi
[ -n "$image_pkg" ] || skip "apt-cache names no kernel behind linux-image-amd64"
kver=${image_pkg#linux-image-}
say "kernel $kver"

if ! dpkg -s "linux-headers-$kver" >/dev/null 2>&1; then
    say "installing linux-headers-$kver"
    apt-get install -y --no-install-recommends "linux-headers-$kver" >"$work/headers.log" 2>&1 ||
        skip "linux-headers-$kver cannot be installed (see $work/headers.log)"
fi

kroot=$work/kernel-$kver
if [ ! -f "$kroot/boot/vmlinuz-$kver" ]; then
    rm -rf "$kroot" "$work/pkg"
    mkdir -p "$work/pkg"
    (cd "$work/pkg" && apt-get download "$image_pkg") >"$work/download.log" 2>&1 ||
        skip "$image_pkg cannot be downloaded (see $work/download.log)"
    dpkg-deb -x "$work/pkg/${image_pkg}"_*.deb "$kroot.new"
    busybox depmod -b "$kroot.new" "$kver"
    mv "$kroot.new" "$kroot"
fi

# --- the test module, built with the kernel's kbuild against the installed headers ---------
rm -rf "$work/module"
mkdir -p "$work/module"
cp "$here/module/Kbuild" "$here/module/orvik_bus.c" "$work/module/"
make -C "/lib/modules/$kver/build" M="$work/module" modules >"$work/module.log" 2>&1 ||
    fail_setup "the module does not build (see $work/module.log)"

# --- a busybox initramfs with the modules the guest needs, from the kernel's package -------
initrd=$work/initramfs
rm -rf "$initrd"
mkdir -p "$initrd"/{bin,dev,proc,sys,etc,host}
cp /bin/busybox "$initrd/bin/busybox"
cp "$here/guest-init.sh" "$initrd/init"
guest_modules="virtio_pci 9pnet_virtio 9p virtio_blk crc32c_generic ext4"
echo "$guest_modules" >"$initrd/etc/guest-modules"
mods=$kroot/lib/modules/$kver
mkdir -p "$initrd/lib/modules/$kver"
: >"$initrd/lib/modules/$kver/modules.dep"
copy_module() {
    local rel=$1 line dep
    [ -e "$initrd/lib/modules/$kver/$rel" ] && return 0
    line=$(grep -m1 "^$rel:" "$mods/modules.dep") || fail_setup "$rel is not in the kernel package"
    mkdir -p "$(dirname "$initrd/lib/modules/$kver/$rel")"
    cp "$mods/$rel" "$initrd/lib/modules/$kver/$rel"
    echo "$line" >>"$initrd/lib/modules/$kver/modules.dep"
    for dep in ${line#*:}; do copy_module "$dep"; done
}
for m in $guest_modules; do
    rel=$(grep -m1 -E "/$m\.ko(\.xz)?:" "$mods/modules.dep" | cut -d: -f1) ||
        fail_setup "the kernel package has no module $m"
    copy_module "$rel"
done
(cd "$initrd" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$work/initramfs.cpio.gz"

# --- inputs: the machine as a bench file, its flash contents, the cases' settings ----------
out=$work/out
rm -rf "$out" "$work/bench" "$work/served"
mkdir -p "$out/inputs" "$work/bench" "$work/served"
cp "$work/module/orvik_bus.ko" "$out/"
echo "$build/nimbrelwin-cli" >"$out/tool"
echo "$build/kernel_device_console" >"$out/console-tool"
for d in "$work/bench" "$work/served"; do
    cp "$here/bench.json" "$d/"
    "$build/mkimage" --out "$d/flash-40-00-0.bin" --size 64K --image-version "12 34 56 00 01 02" \
        --seed 3 >/dev/null
    "$build/mkimage" --out "$d/flash-40-00-1.bin" --size 64K --image-version "12 34 56 00 01 03" \
        --seed 4 >/dev/null
done
settings() { # CASE SEED VERSION DEV...: an update keeping both tables, those slots selected
    local dir=$out/inputs/$1 seed=$2 version=$3 dev
    shift 3
    mkdir -p "$dir"
    "$build/mkimage" --out "$dir/fw.bin" --size 64K --image-version "12 34 56 00 $version" \
        --seed "$seed" >/dev/null
    {
        printf '[fw_update_function]\r\nload_fw=fw.bin\r\nupdate_orvik_spi_flash_rom=1\r\n'
        printf "don't_update_customer_configuration_table=1\r\ndon't_update_firmware_record_table=1\r\n"
        for dev in 0 1 2; do
            case " $* " in *" $dev "*) printf 'DEV %s=1\r\n' "$dev" ;; *) printf 'DEV %s=0\r\n' "$dev" ;; esac
        done
        printf '\r\n'
    } >"$dir/orvikupd.ini"
}
settings update 9 "02 00" 0 1
settings update-cached 11 "03 00" 0 1
settings lockdown-update 9 "02 00" 0 1

# A disk for the guest, so that the device console meets a real mount: an MBR with one Linux
# partition from 1 MB on, holding ext2 (the guest mounts it, then asks for its restart).
PATH=$PATH:/usr/sbin:/sbin
disk=$work/disk.img
rm -f "$disk" "$work/disk-part.img"
if command -v mke2fs >/dev/null; then mke2fs=(mke2fs); else mke2fs=(busybox mke2fs); fi
truncate -s 7M "$work/disk-part.img"
"${mke2fs[@]}" -q -F -b 1024 "$work/disk-part.img" 7168 >"$work/mke2fs.log" 2>&1 ||
    fail_setup "mke2fs failed (see $work/mke2fs.log)"
truncate -s 8M "$disk"
dd if="$work/disk-part.img" of="$disk" bs=1M seek=1 conv=notrunc status=none
# status, CHS (unused), type 0x83, CHS, first sector 2048, 14336 sectors; then the signature
printf '\x00\x00\x00\x00\x83\x00\x00\x00\x00\x08\x00\x00\x00\x38\x00\x00' |
    dd of="$disk" bs=1 seek=446 conv=notrunc status=none
printf '\x55\xaa' | dd of="$disk" bs=1 seek=510 conv=notrunc status=none
rm -f "$work/disk-part.img"

# --- the guest, its register windows served from here ---------------------------------------
ram=$(mktemp /dev/shm/nimbrel-guest-ram.XXXXXX)
host_pid=
cleanup() {
    if [ -n "$host_pid" ]; then kill "$host_pid" 2>/dev/null || true; fi
    rm -f "$ram"
}
trap cleanup EXIT
truncate -s "${ram_mb}M" "$ram"
"$build/kernel_window_host" "$work/served/bench.json" "$ram" "$shm_base" "$shm_size" "$out" \
    >"$work/window-host.log" 2>&1 &
host_pid=$!

say "booting the guest (TCG, at most $guest_timeout s)"
start=$SECONDS
qemu_rc=0
timeout --foreground -k 10 "$guest_timeout" qemu-system-x86_64 \
    -machine pc,accel=tcg,memory-backend=ram -m "${ram_mb}M" -smp 1 \
    -object "memory-backend-file,id=ram,size=${ram_mb}M,mem-path=$ram,share=on" \
    -kernel "$kroot/boot/vmlinuz-$kver" -initrd "$work/initramfs.cpio.gz" \
    -append "console=ttyS0 panic=-1 quiet pci=no_e820 memmap=1M\$$shm_base nimbrel_tree=$tree nimbrel_out=$out nimbrel_shm=$shm_base" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$out,mount_tag=scratch,security_model=none,multidevs=remap" \
    -drive "file=$disk,if=none,format=raw,id=disk" -device virtio-blk-pci,drive=disk,addr=0x8 \
    -nographic -no-reboot -nic none >"$work/console.log" 2>&1 || qemu_rc=$?
say "guest ran $((SECONDS - start)) s (qemu status $qemu_rc)"
kill "$host_pid" 2>/dev/null || true
wait "$host_pid" 2>/dev/null || true
host_pid=

if [ ! -f "$out/guest-done" ]; then
    say "the guest did not finish its cases; its console:"
    tail -n 40 "$work/console.log"
    [ -f "$out/guest.log" ] && tail -n 40 "$out/guest.log"
    fail_setup "no result from the guest"
fi

# --- the same cases on the bench -------------------------------------------------------------
bench_out=$work/bench-out
rm -rf "$bench_out"
mkdir -p "$bench_out"
(
    mode=bench
    tool=$build/nimbrelwin-cli
    out=$bench_out
    inputs=$work/out/inputs
    bench=$work/bench/bench.json
    # shellcheck source=tests/kernel/cases.sh
    . "$here/cases.sh"
    common_cases
    cached_cases
    # The guest removed 40:00.1 after those: the same machine without it.
    rm -rf "$work/bench-removed"
    cp -a "$work/bench" "$work/bench-removed"
    python3 - "$work/bench-removed/bench.json" <<'PY'
import json, sys
path = sys.argv[1]
with open(path) as f:
    machine = json.load(f)
machine["devices"] = [d for d in machine["devices"] if d["location"] != "40:00.1"]
with open(path, "w") as f:
    json.dump(machine, f, indent=2)
PY
    bench=$work/bench-removed/bench.json
    run_tool scan-removed
)

bash "$here/compare.sh" "$out" "$bench_out"
