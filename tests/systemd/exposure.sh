#!/usr/bin/env bash
# The user unit's sandbox as systemd rates it: "systemd-analyze security --offline=yes" on
# the unit file must report an overall exposure of at most MAX (0 = locked down, 10 = none).
# Exit 77 (skipped) when systemd-analyze is missing or too old for --offline.
# Usage: exposure.sh UNIT-FILE MAX
set -uo pipefail
unit=${1:?usage: exposure.sh UNIT-FILE MAX} max=${2:?usage: exposure.sh UNIT-FILE MAX}
command -v systemd-analyze >/dev/null 2>&1 || {
  echo "systemd-analyze is not installed"
  exit 77
}
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
out=$(cd "$(dirname "$unit")" && XDG_RUNTIME_DIR=$runtime \
  systemd-analyze security --offline=yes --user --no-pager "./$(basename "$unit")" 2>&1)
level=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$out")
if [ -z "$level" ]; then
  if grep -q -- "--offline" <<<"$out"; then
    echo "systemd-analyze has no --offline"
    exit 77
  fi
  printf '%s\n' "$out"
  echo "no exposure level in the output"
  exit 1
fi
echo "exposure $level (at most $max)"
if awk -v l="$level" -v m="$max" 'BEGIN { exit !(l > m) }'; then
  grep '✗' <<<"$out"
  exit 1
fi
