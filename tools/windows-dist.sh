#!/usr/bin/env bash
# The Windows packages to copy: NimbrelWin-VERSION-x64.zip and -x86.zip, each one folder with
# both programs (stripped), the README for Windows, the licence, the licences of the libraries
# linked into the programs (libgcrypt and libgpg-error, LGPL) and the docs.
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

for arch in x64 x86; do
    case $arch in
    x64) triple=x86_64-w64-mingw32 ;;
    x86) triple=i686-w64-mingw32 ;;
    esac
    name="NimbrelWin-$version-$arch"
    stage="$out/$name"
    rm -rf "$stage" "$out/$name.zip"
    mkdir -p "$stage/docs"
    for program in NimbrelWin.exe NimbrelWin.com; do
        [[ -f "$win_build/$arch/$program" ]] ||
            { echo "windows-dist: $win_build/$arch/$program is missing" >&2; exit 2; }
        "$triple-strip" -o "$stage/$program" "$win_build/$arch/$program"
    done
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
        "$source_dir/examples/demo-bench.json" "$stage/docs/"
    (cd "$out" && find "$name" -print0 | LC_ALL=C sort -z |
        xargs -0 touch -h -d "@$epoch" &&
        find "$name" -print | LC_ALL=C sort | zip -q -X -D "$name.zip" -@)
    echo "windows-dist: $out/$name.zip"
done
