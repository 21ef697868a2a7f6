#!/usr/bin/env bash
# What the system reads from the Windows files' headers: NimbrelWin.exe is a window program
# (no console opens for it from Explorer), NimbrelWin.com a console one (the command
# interpreter waits for it and gives it its streams); a 32-bit veskiodll.dll built by GCC
# exports the eight operations as "Name@N", one of the forms the x86 program looks up.
#
#   bash tests/wine/pe-headers.sh OBJDUMP OBJDUMP_I686 NimbrelWin.exe NimbrelWin.com DLL32
set -euo pipefail
if [[ $# -ne 5 ]]; then
    echo "usage: bash tests/wine/pe-headers.sh OBJDUMP OBJDUMP_I686 EXE COM DLL32" >&2
    exit 2
fi
objdump=$1 objdump32=$2 exe=$3 com=$4 dll32=$5
failures=0
fail() {
    echo "pe-headers: FAIL: $*" >&2
    failures=$((failures + 1))
}

subsystem() {
    "$objdump" -p "$1" | sed -n 's/^Subsystem[[:space:]]*//p'
}
[[ $(subsystem "$exe") == *"(Windows GUI)" ]] || fail "$exe: subsystem $(subsystem "$exe")"
[[ $(subsystem "$com") == *"(Windows CUI)" ]] || fail "$com: subsystem $(subsystem "$com")"

# The export table's name column, one name a line.
exports=$("$objdump32" -p "$dll32" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p')
[[ $("$objdump32" -p "$dll32" | sed -n 's/^Magic[[:space:]]*//p') == 010b* ]] ||
    fail "$dll32 is not a 32-bit library"
for name in LoadVeskIODriver@0 UnloadVeskIODriver@0 PCI_Read_BYTE@16 PCI_Write_Byte@20 \
    MapVeskIO@8 UnmapVeskIO@8 ReadMEM@12 WriteMEM@12; do
    grep -qx "$name" <<<"$exports" || fail "$dll32 does not export $name (it exports: $exports)"
done

if ((failures > 0)); then
    exit 1
fi
echo "pe-headers: $(basename "$exe") Windows GUI, $(basename "$com") Windows CUI," \
    "32-bit library exports the GCC stdcall names"
