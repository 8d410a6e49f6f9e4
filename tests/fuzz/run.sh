#!/usr/bin/env bash
# Runs every fuzz target of a build for a while: run.sh BUILD_DIR SECONDS [TARGET...]
# Each target starts from its seeds in corpus/<target>/ and keeps what it finds in
# BUILD_DIR/fuzz-corpus/<target>/, so the seeds in the repository stay as they are; an input
# that breaks a target is saved as BUILD_DIR/fuzz-artifacts/<target>-crash-... and ends the
# run with a failure. Inputs may be long from the start (-len_control=0): a value just past a
# limit (a 228-character password, a 2048-byte setting) needs an input longer than any seed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
seconds="$2"
shift 2
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_ini_file fuzz_settings fuzz_language fuzz_scramble fuzz_output_interpreter
           fuzz_command_line fuzz_ping_wire)
fi
mkdir -p "$build/fuzz-artifacts"
# The targets write small files by the thousand: into memory when it can take them.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
status=0
for t in "${targets[@]}"; do
  mkdir -p "$build/fuzz-corpus/$t"
  echo "fuzz: $t for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$build/tests/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=8192 -len_control=0 -print_final_stats=1 -artifact_prefix="$build/fuzz-artifacts/$t-" \
      "$build/fuzz-corpus/$t" "$here/corpus/$t" >"$build/fuzz-artifacts/$t.log" 2>&1; then
    echo "fuzz: $t FAILED; the input and the log are in $build/fuzz-artifacts/" >&2
    tail -n 40 "$build/fuzz-artifacts/$t.log" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+ *DONE' "$build/fuzz-artifacts/$t.log" || true
  fi
done
exit "$status"
