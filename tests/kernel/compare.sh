#!/usr/bin/env bash
# The guest's results against the bench's, case by case, then what only the real kernel shows.
# usage: compare.sh GUEST_OUT BENCH_OUT; prints one line per check and "N passed, M failed".
set -u
guest=$1
bench=$2
passed=0
failed=0

result() { # WHAT OK [DETAIL]
    if [ "$2" = 0 ]; then
        passed=$((passed + 1))
        echo "  ok    $1"
    else
        failed=$((failed + 1))
        echo "  FAIL  $1${3:+: $3}"
    fi
}

same_files() { # WHAT FILE_A FILE_B
    local rc=0
    [ -f "$2" ] && [ -f "$3" ] && cmp -s "$2" "$3" || rc=1
    result "$1" "$rc" "$(diff "$2" "$3" 2>&1 | head -n 8 | tr '\n' '|')"
}

console_says() { # WHAT FILE LINE...: the file's "nimbrelwin: " lines are these, in this order
    local what=$1 file=$2 rc=0
    shift 2
    diff <(printf 'nimbrelwin: %s\n' "$@") <(grep '^nimbrelwin: ' "$file" 2>&1) >/dev/null || rc=1
    result "$what" "$rc" "$(grep '^nimbrelwin: ' "$file" 2>&1 | head -n 4 | tr '\n' '|')"
}

holds() { # WHAT COMMAND...
    local what=$1 rc=0
    shift
    "$@" >/dev/null 2>&1 || rc=1
    result "$what" "$rc"
}

# What the real backend says on standard error and the bench does not: the device console's
# own words about the restart patterns and the rescan.
guest_only_stderr='^nimbrelwin: (Restart PCI\\VEN_E1A5&C5(20|12)\*: no matching device|PCI rescan done)$'

echo "guest against bench:"
for c in scan log update scan-after-update pm-disable scan-after-pm scan-cached log-cached \
    update-cached scan-after-cached-update scan-removed; do
    same_files "$c: exit status" "$guest/$c.rc" "$bench/$c.rc"
    same_files "$c: standard output" "$guest/$c.stdout" "$bench/$c.stdout"
    grep -Ev "$guest_only_stderr" "$guest/$c.stderr" >"$guest/$c.stderr.compared" || true
    same_files "$c: standard error" "$guest/$c.stderr.compared" "$bench/$c.stderr"
done
for c in log log-cached; do
    same_files "$c: VeskVersion.txt" "$guest/$c.VeskVersion.txt" "$bench/$c.VeskVersion.txt"
done
for f in 40-00-0 40-00-1; do
    same_files "flash $f before the update" "$guest/before-update-$f.bin" "$bench/before-update-$f.bin"
    same_files "flash $f after \"/A\" keeping both tables" "$guest/after-update-$f.bin" \
        "$bench/after-update-$f.bin"
    holds "flash $f: the update changed it" \
        bash -c "! cmp -s '$guest/before-update-$f.bin' '$guest/after-update-$f.bin'"
    same_files "flash $f after the cached \"/A\"" "$guest/after-cached-update-$f.bin" \
        "$bench/after-cached-update-$f.bin"
    holds "flash $f: the cached update changed it" \
        bash -c "! cmp -s '$guest/after-update-$f.bin' '$guest/after-cached-update-$f.bin'"
done
for c in update update-cached; do
    holds "$c: slots 0 and 1 pass" \
        bash -c "[ \$(grep -c 'Update SPI flash ROM pass\. \[pass\]\$' '$guest/$c.stdout') = 2 ]"
    holds "$c: \"Init SPI controller fail.\" on 40:00.2, whose BAR 0 is not memory" \
        grep -E '^2 +\| 64 +\| 00 +\| 02 .*\| Init SPI controller fail\. \[fail\]$' "$guest/$c.stdout"
done
holds "scan-cached: both controllers' part and version read" \
    bash -c "[ \$(grep -cE '^[01] .*\| (W25X05CL|MX25L512E) +\|   64 kb' '$guest/scan-cached.stdout') = 2 ]"
holds "pm-disable: PASS" grep -qx PASS "$guest/pm-disable.stdout"
console_says "pm-disable: neither restart pattern matches a function, then the rescan" \
    "$guest/pm-disable.stderr" 'Restart PCI\VEN_E1A5&C520*: no matching device' \
    'Restart PCI\VEN_E1A5&C512*: no matching device' 'PCI rescan done'
holds "pm-disable: every function still there, the stub bound" \
    bash -c "[ \$(grep -c 'driver=orvik_stub' '$guest/sysfs-after-pm.txt') = 3 ]"
same_files "pm-disable: the scan after the rescan is the one before" "$guest/scan-after-pm.stdout" \
    "$guest/scan-after-update.stdout"

echo "the real kernel:"
holds "BAR 0 of 40:00.0 and 40:00.1 assigned inside the bus window" \
    grep -Eq '^    10000000-10003fff : 0000:40:00.0$' "$guest/iomem.txt"
holds "40:00.1's BAR 0 beside it" grep -Eq '^    10004000-10007fff : 0000:40:00.1$' "$guest/iomem.txt"
holds "stub driver bound to every function" \
    bash -c "[ \$(grep -c 'driver=orvik_stub' '$guest/sysfs-start.txt') = 3 ]"
holds "/P: power/control on for the pair's function only" \
    bash -c "grep -q '^0000:40:00.0 .*control=on ' '$guest/sysfs-after-pm.txt' &&
             grep -q '^0000:40:00.1 .*control=auto ' '$guest/sysfs-after-pm.txt' &&
             grep -q '^0000:40:00.2 .*control=auto ' '$guest/sysfs-after-pm.txt'"
holds "--apply-power-settings: status 0, one setting applied" \
    bash -c "[ \$(cat '$guest/pm-apply.rc') = 0 ] &&
             grep -q '1 stored power setting(s) applied, 0 not applied' '$guest/pm-apply.stdout'"
holds "--apply-power-settings: power/control on again" \
    grep -q '^0000:40:00.0 .*control=on ' "$guest/sysfs-after-apply.txt"
holds "remove: 40:00.1 gone from sysfs" grep -qx '0000:40:00.1 absent' "$guest/sysfs-removed.txt"
holds "rescan: 40:00.1 back, same BAR 0, stub bound" \
    grep -q '^0000:40:00.1 0xe1a5:0xc520 bar0=0x0000000010004000 .*driver=orvik_stub' \
    "$guest/sysfs-rescanned.txt"
same_files "rescan: the scan sees what it saw before the remove" "$guest/scan-rescanned.stdout" \
    "$guest/scan-after-update.stdout"
holds "D3hot: readout brought PMCSR to D0 and the command byte to 0x06" \
    bash -c "grep -qx 'before 0b 00' '$guest/d3.txt' && grep -qx 'after 08 06' '$guest/d3.txt'"
same_files "D3hot: the readout is the one from D0" "$guest/scan-from-d3.stdout" \
    "$guest/scan-after-update.stdout"

echo "the device console:"
holds "the disk's partition mounted" grep -qx 'mounted ext2 /dev/vda1' "$guest/disk-before.txt"
console_says "the disk's function: refused, the mount named" "$guest/console-disk.stdout" \
    '0000:00:08.0 not restarted: vda1 is mounted on /tmp/kernel-disk'
same_files "the disk: still bound, mounted and readable" "$guest/disk-before.txt" \
    "$guest/disk-after.txt"
same_files "the disk: virtio-pci's devices unchanged" "$guest/virtio-pci-before.txt" \
    "$guest/virtio-pci-after.txt"
console_says "the stub's function: unbound and bound again" "$guest/console-stub.stdout" \
    '0000:40:00.1: unbound from orvik_stub' '0000:40:00.1: bound to orvik_stub'
holds "the stub driver saw the unbind and the bind" \
    bash -c "read -r _ u _ b <'$guest/stub-events-before.txt' &&
             [ \"\$(cat '$guest/stub-events-after.txt')\" = \"unbound \$((u + 1)) bound \$((b + 1))\" ]"
holds "the stub driver holds 40:00.1 before and after" \
    bash -c "grep -qx 0000:40:00.1 '$guest/stub-before.txt' &&
             cmp -s '$guest/stub-before.txt' '$guest/stub-after.txt'"
console_says "DisablePM's patterns: no function matches" "$guest/console-pm.stdout" \
    'Restart PCI\VEN_E1A5&C520*: no matching device' 'Restart PCI\VEN_E1A5&C512*: no matching device'

echo "locked down at run time:"
holds "lockdown was none, is integrity" \
    bash -c "grep -q '^\[none\]' '$guest/lockdown-before.txt' &&
             grep -q '\[integrity\]' '$guest/lockdown-after.txt'"
holds "the kernel refuses a config write" grep -q 'Operation not permitted' \
    "$guest/lockdown-config-write.txt"
holds "\"/A\" ends with 2" grep -qx 2 "$guest/lockdown-update.rc"
holds "\"/A\": every slot \"Init SPI controller fail.\"" \
    bash -c "[ \$(grep -c 'Init SPI controller fail\. \[fail\]\$' '$guest/lockdown-update.stdout') = 3 ]"
holds "the program says the lockdown on standard error" grep -q 'The kernel is locked down' \
    "$guest/lockdown-update.stderr"
same_files "no function's config space changed" "$guest/sysfs-locked-before.txt" \
    "$guest/sysfs-locked-after.txt"
for f in 40-00-0 40-00-1; do
    same_files "flash $f untouched" "$guest/after-cached-update-$f.bin" \
        "$guest/after-lockdown-$f.bin"
done

echo "test-kernel: $passed passed, $failed failed"
[ "$failed" = 0 ]
