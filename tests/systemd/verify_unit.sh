#!/usr/bin/env bash
# Checks a systemd unit file with systemd's own verifier, as a user unit, without a running
# manager: it must load without an error and without a warning (systemd only warns about an
# unknown key or a value it cannot parse, so any output fails the check). Exit 77 (skipped)
# only when systemd-analyze is not installed.
set -uo pipefail
unit=${1:?usage: verify_unit.sh UNIT-FILE}
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed"
  exit 77
fi
if [ ! -f "$unit" ]; then
  echo "no unit file: $unit"
  exit 1
fi
# The user scope wants a runtime directory even when no user manager runs.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
# The manual page is installed with the program, not present in a build tree.
out=$(cd "$(dirname "$unit")" &&
  XDG_RUNTIME_DIR=$runtime systemd-analyze --user --man=no verify "./$(basename "$unit")" 2>&1)
rc=$?
if [ "$rc" -ne 0 ] || [ -n "$out" ]; then
  echo "systemd-analyze verify $unit: exit $rc"
  printf '%s\n' "$out"
  exit 1
fi
echo "verified: $unit"
