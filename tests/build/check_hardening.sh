#!/usr/bin/env bash
# Reads the ELF of built programs and fails unless each is hardened: a position-independent
# executable (Type DYN), full RELRO (a GNU_RELRO segment and BIND_NOW, so the relocation
# tables are read-only once the program runs), stack canaries (it calls __stack_chk_fail), and,
# unless --no-fortify is given, glibc's checked calls of _FORTIFY_SOURCE (__*_chk symbols).
# Works on stripped programs (the package's): it reads the dynamic symbols only.
# Usage: check_hardening.sh [--no-fortify] PROGRAM...
set -uo pipefail
fortify=1
if [ "${1:-}" = --no-fortify ]; then
  fortify=0
  shift
fi
[ "$#" -gt 0 ] || {
  echo "usage: check_hardening.sh [--no-fortify] PROGRAM..."
  exit 2
}
command -v readelf >/dev/null || {
  echo "readelf is not installed (binutils)"
  exit 1
}
failed=0
for program in "$@"; do
  problems=()
  header=$(readelf -hW "$program" 2>&1) || {
    echo "FAILED $program: not an ELF file: $header"
    failed=1
    continue
  }
  dynamic=$(readelf -dW "$program")
  segments=$(readelf -lW "$program")
  symbols=$(readelf --dyn-syms -W "$program" | awk '$7 == "UND" {print $8}' | sed 's/@.*//')
  grep -Eq '^ +Type: +DYN ' <<<"$header" || problems+=("not position-independent ($(grep -E '^ +Type:' <<<"$header" | sed 's/^ *//'))")
  grep -Eq '\(FLAGS_1\).*PIE' <<<"$dynamic" || problems+=("no PIE flag in the dynamic section")
  grep -q 'GNU_RELRO' <<<"$segments" || problems+=("no GNU_RELRO segment")
  grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" ||
    problems+=("no BIND_NOW (RELRO is only partial)")
  grep -qx '__stack_chk_fail' <<<"$symbols" || problems+=("no __stack_chk_fail (no stack protector)")
  checked=$(grep -E '^__[a-z0-9_]+_chk$' <<<"$symbols" | grep -vx '__stack_chk_fail' | sort -u)
  if [ "$fortify" = 1 ] && [ -z "$checked" ]; then
    problems+=("no __*_chk symbol (not built with _FORTIFY_SOURCE)")
  fi
  if [ "${#problems[@]}" -gt 0 ]; then
    failed=1
    for p in "${problems[@]}"; do echo "FAILED $program: $p"; done
  else
    echo "hardened: $program (checked calls: $(echo $checked))"
  fi
done
exit "$failed"
