#!/usr/bin/env bash
# The pictures of both windows in docs/, each after an update of examples/demo-bench.json in
# the demo's own work folder (so the path box shows the demo's firmware.bin):
#   docs/nimbrelwin.png          the Qt window, on Qt's offscreen platform
#   docs/nimbrelwin-windows.png  the Win32 window under Wine on a virtual X display (and its
#                                About box, docs/nimbrelwin-windows-about.png)
#
#   bash tools/take-pictures.sh LINUX_BUILD_DIR WINDOWS_X64_BUILD_DIR
set -euo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: bash tools/take-pictures.sh LINUX_BUILD_DIR WINDOWS_X64_BUILD_DIR" >&2
    exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lin=$(cd "$1" && pwd)
win=$(cd "$2" && pwd)
cmake --build "$lin" --target qtshot mkimage

work="$lin/pictures"
# shellcheck source=../examples/demo-work.sh
source "$root/examples/demo-work.sh"
make_demo_work "$root/examples" "$lin/mkimage" "$work" orvikupd.ini
cp "$root/examples/demo-bench.json" "$work/bench.json"
(cd "$work" && QT_QPA_PLATFORM=offscreen "$lin/qtshot" bench.json shot.png)
cp "$work/shot.png" "$root/docs/nimbrelwin.png"
echo "saved $root/docs/nimbrelwin.png"

bash "$root/tools/windows-screenshot.sh" "$lin" "$win"
