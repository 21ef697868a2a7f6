#!/usr/bin/env bash
# The Ansible playbook against two line machines that are both this machine (local
# connection), each on a bench of its own: one whose controllers all pass, one with a
# controller whose grant never comes. Checks the fetched reports, summary.json, the failed and
# changed hosts, and that a second run leaves the passing machine alone.
#   update-line.sh <nimbrelwin> <mkimage> <source dir>
set -euo pipefail

tool=$1 mkimage=$2 source=$3
if ! command -v ansible-playbook >/dev/null; then
    echo "SKIPPED: ansible-playbook is not installed (Debian package ansible)"
    exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-ansible-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Ansible keeps nothing of this test outside the scratch folder.
export ANSIBLE_HOME="$work/ansible-home" ANSIBLE_LOCAL_TEMP="$work/ansible-tmp"
export ANSIBLE_REMOTE_TEMP="$work/ansible-remote" ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0
export ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_GATHERING=explicit TMPDIR="$work"
export ANSIBLE_ROLES_PATH="$source/ansible/roles"
unset DISPLAY WAYLAND_DISPLAY

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"$mkimage" --out "$work/fw.bin" --size 64K --version "12 34 56 00 01 02" --seed 3 >/dev/null
mkdir -p "$work/pass" "$work/fail"
for i in 0 1; do
    "$mkimage" --out "$work/pass/dev$i.bin" --size 64K --version "12 34 56 00 01 01" --seed $((5 + i)) >/dev/null
    cp "$work/pass/dev$i.bin" "$work/fail/dev$i.bin"
done
controller() { # location, flash file, extra device fields
    printf '{"location":"%s","vendorId":"0xE1A5","deviceId":"0xC512","configVersion":"fromFlash",%s"flash":{"part":"W25X10CL","content":{"file":"%s","persist":true}}}' \
        "$1" "$3" "$2"
}
printf '{"devices":[%s,%s]}\n' "$(controller 03:00.0 dev0.bin '')" "$(controller 04:00.0 dev1.bin '')" \
    >"$work/pass/bench.json"
printf '{"devices":[%s,%s]}\n' "$(controller 03:00.0 dev0.bin '')" \
    "$(controller 04:00.0 dev1.bin '"grant":"never",')" >"$work/fail/bench.json"

# The failing machine takes a settings file of its own, whose image path the role replaces.
printf '[fw_update_function]\r\nload_fw=/nowhere/fw.bin\r\nupdate_orvik_spi_flash_rom=1\r\n%s\r\n\r\n' \
    "DEV 0=1"$'\r\n'"DEV 1=1" >"$work/fail.ini"

python3=$(command -v python3)
cat >"$work/inventory.ini" <<INI
[nimbrelwin_line]
line-pass nimbrelwin_bench=$work/pass/bench.json
line-fail nimbrelwin_bench=$work/fail/bench.json nimbrelwin_settings=$work/fail.ini

[nimbrelwin_line:vars]
ansible_connection=local
ansible_python_interpreter=$python3
INI

reports="$work/reports"
play() { # run number
    local status=0
    ansible-playbook -i "$work/inventory.ini" "$source/ansible/update-line.yml" \
        -e "nimbrelwin_image=$work/fw.bin" -e "nimbrelwin_program=$tool" \
        -e "nimbrelwin_reports_dir=$reports" -e nimbrelwin_jobs=2 \
        >"$work/play$1.log" 2>&1 || status=$?
    echo "== ansible-playbook run $1 ended with status $status"
    cat "$work/play$1.log"
    # A failed host makes the play end with status 2; anything else is the playbook's fault.
    [ "$status" -eq 2 ] || fail "run $1: ansible-playbook ended with status $status, not 2"
}

recap() { # run, host, field -> the host's count in the play recap
    sed -n "s/^$2 *: .*$3=\([0-9]*\).*/\1/p" "$work/play$1.log"
}

check_summary() { # run, then the expected values as name=value words
    local run=$1
    shift
    python3 - "$reports" "$run" "$@" <<'PY'
import json, os, sys
reports, run, expected = sys.argv[1], sys.argv[2], dict(a.split("=", 1) for a in sys.argv[3:])
summary = json.load(open(os.path.join(reports, "summary.json")))
def get(path):
    value = summary
    for key in path.split("."):
        value = value[key]
    return value
bad = [f"{k}: {get(k)!r}, expected {v}" for k, v in expected.items() if str(get(k)) != v]
for host in ("line-pass", "line-fail"):
    report = json.load(open(os.path.join(reports, host + ".json")))
    if report.get("program", {}).get("name") != "nimbrelwin":
        bad.append(f"{host}.json is not a report of the tool")
if set(summary["hosts"]) != {"line-pass", "line-fail"}:
    bad.append(f"hosts: {sorted(summary['hosts'])}")
if bad:
    print(f"run {run}: summary.json is wrong:", *bad, json.dumps(summary, indent=1), sep="\n")
    sys.exit(1)
PY
}

report_field() { # host, python expression on the report r
    python3 -c "import json,sys; r=json.load(open(sys.argv[1])); print($2)" "$reports/$1.json"
}

# First run: the passing machine is updated, the failing one fails; both reports come back.
play 1
check_summary 1 machines.passed=1 machines.failed=1 machines.unchanged=0 \
    controllers.passed=3 controllers.failed=1 \
    hosts.line-pass.exit=0 hosts.line-pass.passed=2 hosts.line-pass.failed=0 \
    hosts.line-fail.exit=2 hosts.line-fail.passed=1 hosts.line-fail.failed=1 \
    hosts.line-pass.result=passed hosts.line-fail.result=failed || fail "run 1 summary"
[ "$(recap 1 line-pass changed)" = 1 ] || fail "run 1: line-pass not changed"
[ "$(recap 1 line-pass failed)" = 0 ] || fail "run 1: line-pass failed"
[ "$(recap 1 line-fail failed)" = 1 ] || fail "run 1: line-fail did not fail"
[ "$(report_field line-pass 'r["run"]')" = auto ] || fail "run 1: line-pass report is not of \"/A\""
[ "$(report_field line-fail '[s["status"]["code"] for s in r["slots"]]')" = "[10, 2]" ] ||
    fail "run 1: line-fail report has the wrong statuses"
grep -q "nimbrelwin ended with status 2" "$work/play1.log" || fail "run 1: no failure message"
pass_flash=$(cat "$work/pass/dev0.bin" "$work/pass/dev1.bin" | sha256sum)

# Second run: the passing machine already holds the image's version and is left alone; the
# failing one is tried again and fails again.
play 2
check_summary 2 machines.passed=0 machines.failed=1 machines.unchanged=1 \
    controllers.passed=1 controllers.failed=1 \
    hosts.line-pass.exit=0 hosts.line-pass.passed=0 hosts.line-pass.failed=0 \
    hosts.line-pass.result=unchanged hosts.line-fail.exit=2 hosts.line-fail.result=failed ||
    fail "run 2 summary"
[ "$(recap 2 line-pass changed)" = 0 ] || fail "run 2: line-pass changed"
[ "$(recap 2 line-pass failed)" = 0 ] || fail "run 2: line-pass failed"
[ "$(recap 2 line-fail failed)" = 1 ] || fail "run 2: line-fail did not fail"
# The check's report is a dry run's: "/A" that touched nothing.
[ "$(report_field line-pass 'r["run"] != "auto" or r.get("dryRun") is True')" = True ] ||
    fail "run 2: line-pass was updated again"
[ "$(report_field line-pass '[s["alreadyCurrent"] for s in r["slots"]]')" = "[True, True]" ] ||
    fail "run 2: line-pass was not found current by the dry run"
[ "$(report_field line-pass '[s["flashVersion"] for s in r["slots"]]')" = \
    "['123456_00_01_02', '123456_00_01_02']" ] || fail "run 2: line-pass flash versions"
grep -q "Dev 1: " "$reports/summary.json" || fail "run 2: no reason for line-fail"
[ "$(cat "$work/pass/dev0.bin" "$work/pass/dev1.bin" | sha256sum)" = "$pass_flash" ] ||
    fail "run 2: line-pass flash changed"
# Third run, with a program that has no dry run (its --help does not name one): the role's
# other check leaves the passing machine alone just the same.
cat >"$work/no-dry-run" <<SH
#!/bin/sh
if [ "\$1" = --help ]; then "$tool" --help | sed 's/--dry-run/--dry_run/g'; else exec "$tool" "\$@"; fi
SH
chmod +x "$work/no-dry-run"
tool="$work/no-dry-run"
play 3
check_summary 3 machines.passed=0 machines.failed=1 machines.unchanged=1 \
    hosts.line-pass.result=unchanged hosts.line-fail.result=failed || fail "run 3 summary"
[ "$(recap 3 line-pass changed)" = 0 ] || fail "run 3: line-pass changed"
[ "$(report_field line-pass 'r["run"]')" = deviceLog ] ||
    fail "run 3: line-pass was not checked with a device log"
[ "$(cat "$work/pass/dev0.bin" "$work/pass/dev1.bin" | sha256sum)" = "$pass_flash" ] ||
    fail "run 3: line-pass flash changed"
# No work folder is left behind on the machines.
! ls -d "$work"/nimbrelwin-* 2>/dev/null || fail "work folders left behind"

# Trusted keys handed to the role: the unsigned image is refused on the machine before any
# controller is touched, the signed one goes through.
if command -v minisign >/dev/null; then
    minisign -G -W -p "$work/maker.pub" -s "$work/maker.sec" >/dev/null
    "$mkimage" --out "$work/fw.bin" --size 64K --version "12 34 56 00 01 03" --seed 4 >/dev/null
    keys=$(python3 -c 'import json,sys; print(json.dumps({"nimbrelwin_trusted_keys": [open(sys.argv[1]).read()], "nimbrelwin_trusted_keys_dir": sys.argv[2], "nimbrelwin_trusted_keys_owner": sys.argv[3]}))' \
        "$work/maker.pub" "$work/pass/trusted-keys" "$(id -un)")
    before=$(cat "$work/pass/dev0.bin" "$work/pass/dev1.bin" | sha256sum)
    for run in unsigned signed; do
        [ "$run" = signed ] && minisign -S -s "$work/maker.sec" -m "$work/fw.bin" -t "line build 3" >/dev/null
        status=0
        ansible-playbook -i "$work/inventory.ini" "$source/ansible/update-line.yml" --limit line-pass \
            -e "nimbrelwin_image=$work/fw.bin" -e "nimbrelwin_program=$tool" \
            -e "nimbrelwin_reports_dir=$reports" -e "$keys" >"$work/play-$run.log" 2>&1 || status=$?
        cat "$work/play-$run.log"
        code=$(report_field line-pass 'r["image"]["fileCheck"]["code"]')
        if [ "$run" = unsigned ]; then
            [ "$code" = 13 ] || fail "unsigned: file check $code, not 13"
            [ "$(cat "$work/pass/dev0.bin" "$work/pass/dev1.bin" | sha256sum)" = "$before" ] ||
                fail "unsigned: flash changed"
        else
            [ "$code" = 15 ] || fail "signed: file check $code, not 15"
            [ "$(report_field line-pass 'r["image"]["signature"]["trustedComment"]')" = "line build 3" ] ||
                fail "signed: no trusted comment in the report"
        fi
    done
    [ "$(stat -c %a "$work/pass/trusted-keys/nimbrelwin-0.pub")" = 644 ] || fail "key mode"
    rm -rf "$work/pass/trusted-keys"
fi

# The machines in a group of another name: nothing matches, and the play fails saying which
# pattern it looked for and how to name another; no summary that looks like a run is written.
sed 's/nimbrelwin_line/other_line/' "$work/inventory.ini" >"$work/other.ini"
rm -rf "$reports"
status=0
ansible-playbook -i "$work/other.ini" "$source/ansible/update-line.yml" \
    -e "nimbrelwin_image=$work/fw.bin" -e "nimbrelwin_program=$tool" \
    -e "nimbrelwin_reports_dir=$reports" >"$work/play-none.log" 2>&1 || status=$?
cat "$work/play-none.log"
[ "$status" -ne 0 ] || fail "a play that matched no machine ended with status 0"
grep -q "nimbrelwin_line" "$work/play-none.log" || fail "the pattern is not named"
grep -q "nimbrelwin_hosts" "$work/play-none.log" || fail "the variable is not named"
[ ! -e "$reports/summary.json" ] || fail "a summary was written for a play that matched no machine"
echo "PASS"
