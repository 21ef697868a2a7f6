#!/bin/bash
# Runs every fuzz target of a fuzz build for a set time, each on a working copy of its seed
# corpus (fuzz/corpus/<target>/) with its dictionary (fuzz/<target>.dict) when it has one, and
# prints runs, coverage and findings per target. Exit status 1 when any target found something.
# usage: run-fuzz.sh BUILD_DIR SECONDS_PER_TARGET TARGET...
set -u
build=$1
seconds=$2
shift 2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work="$build/fuzz-work"
mkdir -p "$work"
summary=()
failed=0
for target in "$@"; do
    program="$build/$target"
    if [ ! -x "$program" ]; then
        echo "run-fuzz: $program is not built" >&2
        exit 2
    fi
    corpus="$work/corpus/$target"
    findings="$work/findings/$target"
    mkdir -p "$corpus" "$findings"
    seeds="$source_dir/fuzz/corpus/$target"
    extra=()
    [ -f "$source_dir/fuzz/$target.dict" ] && extra+=("-dict=$source_dir/fuzz/$target.dict")
    dirs=("$corpus")
    [ -d "$seeds" ] && dirs+=("$seeds")
    log="$work/$target.log"
    echo "== $target (${seconds}s)"
    "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 -print_final_stats=1 \
        -artifact_prefix="$findings/" "${extra[@]}" "${dirs[@]}" >"$log" 2>&1
    status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
    found=$(find "$findings" -type f | wc -l)
    if [ "$status" -ne 0 ] || [ "$found" -ne 0 ]; then
        failed=1
        grep -m1 -E 'ERROR|Deadly|abort|==[0-9]+==' "$log" || true
    fi
    summary+=("$(printf '%-24s %10s runs  cov %6s  ft %6s  findings %s' "$target" "${runs:-?}" \
        "${cov:-?}" "${ft:-?}" "$found")")
done
echo
printf '%s\n' "${summary[@]}"
[ "$failed" -eq 0 ] || echo "findings are in $work/findings/<target>/; logs in $work/<target>.log"
exit "$failed"
