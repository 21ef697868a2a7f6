#!/bin/bash
# Runs in the guest as root, in the host's root (read-only) with the guest's /sys, /proc and /dev:
# the cases both machines run, then what only a real kernel can show. Everything lands in $1.
set -u
out=$1
mode=guest
tool=$(cat "$out/tool")
console=$(cat "$out/console-tool")
inputs=$out/inputs
# shellcheck source=tests/kernel/cases.sh
. "$(dirname "$0")/cases.sh"

pci=/sys/bus/pci/devices
functions="0000:40:00.0 0000:40:00.1 0000:40:00.2"

# What sysfs shows of each function: IDs, BAR 0, driver, power/control.
sysfs_view() {
    local f
    for f in $functions; do
        if [ ! -e "$pci/$f" ]; then
            echo "$f absent"
            continue
        fi
        printf '%s %s:%s bar0=%s driver=%s control=%s config=%s\n' "$f" \
            "$(cat "$pci/$f/vendor")" "$(cat "$pci/$f/device")" \
            "$(head -n 1 "$pci/$f/resource")" \
            "$(basename "$(readlink "$pci/$f/driver" 2>/dev/null || echo none)")" \
            "$(cat "$pci/$f/power/control")" \
            "$(od -An -tx1 -v "$pci/$f/config" | tr -d ' \n' | md5sum | cut -c1-12)"
    done
}

config_byte() { od -An -tx1 -j "$(($2))" -N 1 "$pci/$1/config" | tr -d ' '; }

sysfs_view >"$out/sysfs-start.txt"
grep -i -A4 orvik /proc/iomem >"$out/iomem.txt"

# "/P" (the last common case) on the real power/control: every function starts at auto, and
# only the one matching a pair is turned on.
for f in $functions; do echo auto >"$pci/$f/power/control"; done
common_cases
sysfs_view >"$out/sysfs-after-pm.txt"
cached_cases
echo auto >"$pci/0000:40:00.0/power/control"
run_tool pm-apply --apply-power-settings
sysfs_view >"$out/sysfs-after-apply.txt"

# A function that the kernel was told to remove, then found again by the rescan.
echo 1 >"$pci/0000:40:00.1/remove"
sysfs_view >"$out/sysfs-removed.txt"
run_tool scan-removed
echo 1 >/sys/bus/pci/rescan
sysfs_view >"$out/sysfs-rescanned.txt"
run_tool scan-rescanned

# A function left in D3hot: the readout brings it back to D0 through the config file.
printf '\013' | dd of="$pci/0000:40:00.0/config" bs=1 seek=$((0x44)) conv=notrunc status=none
echo "before $(config_byte 0000:40:00.0 0x44) $(config_byte 0000:40:00.0 0x04)" >"$out/d3.txt"
run_tool scan-from-d3
echo "after $(config_byte 0000:40:00.0 0x44) $(config_byte 0000:40:00.0 0x04)" >>"$out/d3.txt"

# The device console on real functions (the program never asks it for a restart). The virtio
# disk's function while its partition is mounted: refused, the mount named.
disk_fn=0000:00:08.0
disk_view() {
    printf 'driver=%s\n' "$(basename "$(readlink "$pci/$disk_fn/driver" 2>/dev/null || echo none)")"
    printf 'block=%s\n' "$(cd "$pci/$disk_fn"/virtio*/block 2>/dev/null && echo *)"
    awk '$5 == "/tmp/kernel-disk" { print "mounted", $(NF - 2), $(NF - 1) }' /proc/self/mountinfo
    cat /tmp/kernel-disk/marker 2>/dev/null || echo "no marker"
}
mkdir -p /tmp/kernel-disk
mount -t ext2 /dev/vda1 /tmp/kernel-disk >"$out/disk-mount.txt" 2>&1 &&
    echo written >/tmp/kernel-disk/marker
disk_view >"$out/disk-before.txt"
ls /sys/bus/pci/drivers/virtio-pci >"$out/virtio-pci-before.txt"
"$console" restart 'PCI\VEN_1AF4&DEV_1001*' >"$out/console-disk.stdout" 2>&1
echo $? >"$out/console-disk.rc"
disk_view >"$out/disk-after.txt"
ls /sys/bus/pci/drivers/virtio-pci >"$out/virtio-pci-after.txt"
umount /tmp/kernel-disk

# A function the stub driver holds: unbound and bound again.
stub_events() { dmesg | grep -c "0000:40:00.1: orvik stub $1\$"; }
ls /sys/bus/pci/drivers/orvik_stub >"$out/stub-before.txt"
echo "unbound $(stub_events unbound) bound $(stub_events bound)" >"$out/stub-events-before.txt"
"$console" restart 'PCI\VEN_E1A5&DEV_C520*' >"$out/console-stub.stdout" 2>&1
echo $? >"$out/console-stub.rc"
ls /sys/bus/pci/drivers/orvik_stub >"$out/stub-after.txt"
echo "unbound $(stub_events unbound) bound $(stub_events bound)" >"$out/stub-events-after.txt"

# DisablePM's own patterns, as the console reads them: no function matches.
"$console" restart 'PCI\VEN_E1A5&C520*' 'PCI\VEN_E1A5&C512*' >"$out/console-pm.stdout" 2>&1
echo $? >"$out/console-pm.rc"

# Locked down at run time (the module is in): config writes and register maps are refused.
cat /sys/kernel/security/lockdown >"$out/lockdown-before.txt"
echo integrity >/sys/kernel/security/lockdown
cat /sys/kernel/security/lockdown >"$out/lockdown-after.txt"
sysfs_view >"$out/sysfs-locked-before.txt"
if printf '\000' | dd of="$pci/0000:40:00.0/config" bs=1 seek=$((0x44)) conv=notrunc status=none \
    2>"$out/lockdown-config-write.txt"; then
    echo "config write accepted" >>"$out/lockdown-config-write.txt"
fi
run_tool lockdown-update /A
sysfs_view >"$out/sysfs-locked-after.txt"
save_flash after-lockdown 3
dmesg >"$out/dmesg.txt"
echo done >"$out/guest-done"
