# The cases of the real-kernel test, sourced twice: in the guest (mode=guest, the real machine
# backend on the guest's /sys and /proc) and on the host (mode=bench, the same machine as a
# bench file). Each case leaves NAME.stdout, NAME.stderr, NAME.rc and its files in $out, and
# the run compares the two sets. Callers set: mode, tool (the program), out, inputs, and for the
# bench: bench (its file). Flash contents after a case: guest: the host's models, saved when
# asked (snapshot); bench: the bench's own persisted files.

# One run of the program in a fresh folder holding the inputs of the case.
run_tool() {
    local name=$1
    shift
    local dir=/tmp/kernel-cases/$name
    rm -rf "$dir"
    mkdir -p "$dir"
    if [ -d "$inputs/$name" ]; then
        cp -a "$inputs/$name/." "$dir/"
    fi
    local rc=0
    if [ "$mode" = bench ]; then
        (cd "$dir" && "$tool" --bench "$bench" "$@") >"$out/$name.stdout" 2>"$out/$name.stderr" || rc=$?
    else
        (cd "$dir" && "$tool" "$@") >"$out/$name.stdout" 2>"$out/$name.stderr" || rc=$?
    fi
    echo "$rc" >"$out/$name.rc"
    if [ -f "$dir/VeskVersion.txt" ]; then
        cp "$dir/VeskVersion.txt" "$out/$name.VeskVersion.txt"
    fi
}

# The flash of every controller as it stands now, as NAME-BB-DD-F.bin.
save_flash() {
    local name=$1 step=$2 f
    if [ "$mode" = bench ]; then
        for f in "$(dirname "$bench")"/flash-*.bin; do
            cp "$f" "$out/$name-${f##*/flash-}"
        done
    else
        echo "$step" >/sys/module/orvik_bus/parameters/snapshot
        for f in "$out"/step"$step"-*.bin; do
            mv "$f" "$out/$name-${f##*/step"$step"-}"
        done
    fi
}

# The cases both machines run, in this order (flash and settings carry over).
common_cases() {
    run_tool scan
    run_tool log /O
    save_flash before-update 1
    run_tool update /A
    save_flash after-update 2
    run_tool scan-after-update
    run_tool pm-disable /P
    run_tool scan-after-pm
}

# Scan, "/O" and "/A" again with the power-management capability's place kept after the first
# walk (after common_cases).
cached_cases() {
    run_tool scan-cached --cache-pm-capability
    run_tool log-cached --cache-pm-capability /O
    run_tool update-cached --cache-pm-capability /A
    save_flash after-cached-update 4
    run_tool scan-after-cached-update
}
