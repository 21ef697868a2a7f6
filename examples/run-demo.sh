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
# shellcheck source=demo-work.sh
source "$examples/demo-work.sh"
make_demo_work "$examples" "$mkimage" "$work" "$work/orvikupd.ini"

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
