#!/usr/bin/env bash
# ansible-lint on the role and the playbook, offline.   lint.sh <ansible dir>
set -euo pipefail
if ! command -v ansible-lint >/dev/null; then
    echo "SKIPPED: ansible-lint is not installed (Debian package ansible-lint)"
    exit 77
fi
scratch=$(mktemp -d "${TMPDIR:-/tmp}/nimbrel-ansible-lint-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export ANSIBLE_HOME="$scratch" ANSIBLE_LOCAL_TEMP="$scratch/tmp" ANSIBLE_NOCOLOR=1
export ANSIBLE_ROLES_PATH="$1/roles"
cd "$1"
ansible-lint --offline --nocolor update-line.yml roles/nimbrelwin_update
