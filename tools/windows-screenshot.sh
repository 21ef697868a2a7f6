#!/usr/bin/env bash
# The picture of the Windows window in docs/: the demo bench set up as examples/run-demo.sh
# does, the window opened under Wine on a virtual X display, Start pressed, the window saved.
#
#   bash tools/windows-screenshot.sh LINUX_BUILD_DIR WINDOWS_X64_BUILD_DIR [OUT.png [ABOUT.png]]
#
# LINUX_BUILD_DIR provides mkimage; the Windows build dir gets the win32shot target built.
set -euo pipefail

if [[ $# -lt 2 ]]; then
    echo "usage: bash tools/windows-screenshot.sh LINUX_BUILD_DIR WINDOWS_X64_BUILD_DIR [OUT.png]" >&2
    exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lin=$(cd "$1" && pwd)
win=$(cd "$2" && pwd)
out=${3:-$root/docs/nimbrelwin-windows.png}
about=${4:-$root/docs/nimbrelwin-windows-about.png}
mkimage="$lin/mkimage"
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
cmake --build "$win" --target win32shot

work="$win/screenshot"
# shellcheck source=../examples/demo-work.sh
source "$root/examples/demo-work.sh"
make_demo_work "$root/examples" "$mkimage" "$work" orvikupd.ini
cp "$root/examples/demo-bench.json" "$work/bench.json"

export WINEPREFIX="$win/wineprefix-shot" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# No window manager on the virtual display: Wine draws the caption and frame itself.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null
# Wine's dialog font has no Chinese characters: link it to the CJK font, as Windows links its own.
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v Tahoma /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f >/dev/null
# Let this prefix's server end, so the window's run starts one with the virtual display.
"$(command -v wineserver || echo /usr/lib/wine/wineserver)" -w
(cd "$work" && xvfb-run -a -s "-screen 0 1280x1024x24" "$wine" "$win/win32shot.exe" bench.json shot.png about.png)
cp "$work/shot.png" "$out"
cp "$work/about.png" "$about"
echo "saved $out and $about"
