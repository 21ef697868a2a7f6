#!/usr/bin/env bash
# The Windows packages to copy: NimbrelWin-VERSION-x64.zip and -x86.zip, each one folder with
# both programs and the image builder (stripped), the README for Windows, the licence, the
# licences of the libraries linked into the programs (libgcrypt and libgpg-error, LGPL), the
# docs and a demo: a bench, its older flash contents, a newer image and its settings in demo\.
# The demo's images are made here by the x64 image builder under Wine; each zip's demo is run
# once under Wine (its update must pass), and each zip must hold exactly the expected files.
#
#   bash tools/windows-dist.sh WINDOWS_BUILD_DIR   (holding x64/ and x86/, built)
set -euo pipefail
if [[ $# -ne 1 ]]; then
    echo "usage: bash tools/windows-dist.sh WINDOWS_BUILD_DIR" >&2
    exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
win_build=$(cd "$1" && pwd)
version=$(sed -n 's/^project(NimbrelWin VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
[[ -n $version ]] || { echo "windows-dist: no version in CMakeLists.txt" >&2; exit 2; }
license="$source_dir/LICENSE"
[[ -f $license ]] || { echo "windows-dist: $license is missing" >&2; exit 2; }
# Entries dated by the last commit (or SOURCE_DATE_EPOCH): the same sources give the same zips.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null || echo 315532800)}
out="$win_build/dist"
mkdir -p "$out"
# Wine for the image builder and the demo run, in a prefix of the dist step's own.
export WINEPREFIX="$out/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_cmd=$(command -v wine64 || command -v wine || true)
[[ -n $wine_cmd ]] || { echo "windows-dist: wine is needed to make the demo images" >&2; exit 2; }
mkimage_x64="$win_build/x64/mkimage.exe"
[[ -f $mkimage_x64 ]] || { echo "windows-dist: $mkimage_x64 is missing" >&2; exit 2; }

# The demo's files, the same for both zips: the bench as in examples/, flash contents of an
# older firmware where it keeps them, a newer image and settings that update every controller.
demo="$out/demo-files"
rm -rf "$demo"
mkdir -p "$demo"
source "$source_dir/examples/demo-work.sh"
# make_demo_work names files by their Linux paths; Wine shows the Linux root as drive Z:.
mkimage_wine() {
    local args=() a
    for a in "$@"; do
        [[ $a == /* ]] && a="Z:${a//\//\\}"
        args+=("$a")
    done
    "$wine_cmd" "$mkimage_x64" "${args[@]}" >/dev/null
}
make_demo_work "$source_dir/examples" mkimage_wine "$demo" "orvikupd.ini"
cp "$source_dir/examples/demo-bench.json" "$demo/"

# Exactly these entries, so a missing or stray file fails the step.
check_zip() {
    local zip=$1 name=$2 expected listed
    expected=$(printf '%s\n' "$name/LICENSE" "$name/NimbrelWin.com" \
        "$name/NimbrelWin.exe" "$name/README.txt" "$name/demo/demo-bench.json" \
        "$name/demo/firmware.bin" "$name/demo/flash/dev0.bin" \
        "$name/demo/flash/dev1.bin" "$name/demo/orvikupd.ini" \
        "$name/docs/bench-format.md" "$name/docs/nimbrelwin-windows-about.png" \
        "$name/docs/nimbrelwin-windows.png" "$name/docs/report-format.md" \
        "$name/docs/report.schema.json" "$name/docs/windows.md" \
        "$name/docs/operating.md" "$name/docs/signed-images.md" \
        "$name/licences/libgcrypt.txt" "$name/licences/libgpg-error.txt" \
        "$name/licences/LGPL-2.1.txt" "$name/nimbrel-mkimage.exe" | LC_ALL=C sort)
    listed=$(unzip -Z1 "$zip" | LC_ALL=C sort)
    if [[ $listed != "$expected" ]]; then
        echo "windows-dist: $zip does not hold what it should:" >&2
        diff <(echo "$expected") <(echo "$listed") >&2 || true
        exit 1
    fi
}

# The demo as README.txt tells it, from an unzipped copy: the update must pass on every
# controller the settings select and rewrite the flash files it keeps.
run_demo() {
    local zip=$1 name=$2 try status
    try=$(mktemp -d)
    unzip -q "$zip" -d "$try"
    local before
    before=$(sha256sum "$try/$name/demo/flash/dev0.bin")
    status=0
    (cd "$try/$name/demo" &&
        "$wine_cmd" ../NimbrelWin.com --headless --bench demo-bench.json /A >"$try/demo.out" 2>&1) ||
        status=$?
    if [[ $status -ne 0 ]] || ! grep -q "Update SPI flash ROM pass." "$try/demo.out" ||
        [[ $(sha256sum "$try/$name/demo/flash/dev0.bin") == "$before" ]]; then
        echo "windows-dist: the demo of $zip did not update (exit status $status):" >&2
        cat "$try/demo.out" >&2
        rm -rf "$try"
        exit 1
    fi
    rm -rf "$try"
}

for arch in x64 x86; do
    case $arch in
    x64) triple=x86_64-w64-mingw32 ;;
    x86) triple=i686-w64-mingw32 ;;
    esac
    name="NimbrelWin-$version-$arch"
    stage="$out/$name"
    rm -rf "$stage" "$out/$name.zip"
    mkdir -p "$stage/docs"
    for program in NimbrelWin.exe NimbrelWin.com mkimage.exe; do
        [[ -f "$win_build/$arch/$program" ]] ||
            { echo "windows-dist: $win_build/$arch/$program is missing" >&2; exit 2; }
        target=$program
        [[ $program == mkimage.exe ]] && target=nimbrel-mkimage.exe
        "$triple-strip" -o "$stage/$target" "$win_build/$arch/$program"
    done
    mkdir -p "$stage/demo"
    cp -r "$demo/." "$stage/demo/"
    # Windows text: the settings file is CR LF already.
    sed -i 's/$/\r/' "$stage/demo/demo-bench.json"
    # Windows text: CR LF line ends.
    sed -e "s/@VERSION@/$version/g" -e "s/@ARCH@/$arch/g" -e 's/$/\r/' \
        "$source_dir/packaging/windows/README-Windows.txt" >"$stage/README.txt"
    sed -e 's/$/\r/' "$license" >"$stage/LICENSE"
    # The signature check links libgcrypt and libgpg-error statically: their licences go along.
    mkdir -p "$stage/licences"
    for lib in libgcrypt libgpg-error; do
        copyright="/usr/share/doc/$lib-mingw-w64-dev/copyright"
        [[ -f $copyright ]] || { echo "windows-dist: $copyright is missing" >&2; exit 2; }
        sed -e 's/$/\r/' "$copyright" >"$stage/licences/$lib.txt"
    done
    sed -e 's/$/\r/' /usr/share/common-licenses/LGPL-2.1 >"$stage/licences/LGPL-2.1.txt"
    cp "$source_dir/docs/windows.md" "$source_dir/docs/operating.md" "$source_dir/docs/bench-format.md" \
        "$source_dir/docs/report-format.md" "$source_dir/docs/report.schema.json" \
        "$source_dir/docs/signed-images.md" \
        "$source_dir/docs/nimbrelwin-windows.png" "$source_dir/docs/nimbrelwin-windows-about.png" \
        "$stage/docs/"
    (cd "$out" && find "$name" -print0 | LC_ALL=C sort -z |
        xargs -0 touch -h -d "@$epoch" &&
        find "$name" -print | LC_ALL=C sort | zip -q -X -D "$name.zip" -@)
    check_zip "$out/$name.zip" "$name"
    if [[ $arch == x64 ]]; then
        run_demo "$out/$name.zip" "$name"
    fi
    echo "windows-dist: $out/$name.zip"
done
rm -rf "$demo"
