#!/usr/bin/env bash
# The documentation against the code: the manual describes every settings key the program
# reads and no key it does not, every file the README and the manual point to exists, and the
# man pages format without a warning.
#
# Usage: check_docs.sh SOURCE-DIR
set -uo pipefail
src=${1:?usage: check_docs.sh SOURCE-DIR}
manual=$src/docs/manual.md
fail=0
problem() {
  echo "check_docs: $*" >&2
  fail=1
}

# The keys ReadINI reads: one row each in the settings table of the code.
code_keys=$(grep -oP '^\s*\{"\K[A-Za-z0-9]+(?=", Kind::)' "$src/src/settings/settings.cpp" | sort -u)
[ -n "$code_keys" ] || problem "no settings keys found in src/settings/settings.cpp"
# The keys the manual's key table names in its first column.
# shellcheck disable=SC2016 # the backticks are the manual's, not the shell's
doc_keys=$(awk '/^### Every key/ { on = 1; next } on && /^#/ { on = 0 } on && /^\| `/' "$manual" |
  cut -d'|' -f2 | grep -oP '`\K[A-Za-z0-9]+(?=`)' | sort -u)
[ -n "$doc_keys" ] || problem "no key table under \"### Every key\" in docs/manual.md"
for k in $(comm -23 <(echo "$code_keys") <(echo "$doc_keys")); do
  problem "settings key $k is read by the program but not described in docs/manual.md"
done
for k in $(comm -13 <(echo "$code_keys") <(echo "$doc_keys")); do
  problem "docs/manual.md describes a settings key $k that the program does not read"
done

# Links and paths: markdown links to files, and paths in backticks that name a file or
# directory of the source tree.
for doc in "$src/README.md" "$manual"; do
  dir=$(dirname "$doc")
  while IFS= read -r target; do
    [ -e "$dir/${target%%#*}" ] || problem "${doc#"$src"/} links to $target, which does not exist"
  done < <(grep -oP '\]\(\K[^)#:]+(?=(#[^)]*)?\))' "$doc")
  # shellcheck disable=SC2016 # as above
  while IFS= read -r path; do
    [ -e "$src/$path" ] || problem "${doc#"$src"/} names $path, which does not exist"
  done < <(grep -oP '`\K(docs|lang|bench|scripts|resources|tests|src)/[A-Za-z0-9._/-]+(?=`)' "$doc")
done

# Links within the manual: each names a heading (as a markdown renderer makes its anchor).
anchors=$(grep -E '^#+ ' "$manual" | sed -E 's/^#+ //' | tr '[:upper:]' '[:lower:]' |
  sed -E 's/[^a-z0-9 _-]//g; s/ /-/g')
while IFS= read -r a; do
  grep -qx -- "$a" <<<"$anchors" || problem "docs/manual.md links to #$a, which no heading makes"
done < <(grep -oP '\]\(#\K[^)]+(?=\))' "$manual" | sort -u)

# The man pages: groff's warnings are errors here.
pages=("$src"/docs/man/*.1)
[ -e "${pages[0]}" ] || problem "no man pages in docs/man"
if ! command -v groff >/dev/null; then
  problem "groff is not installed (apt-get install groff-base)"
else
  for page in "${pages[@]}"; do
    out=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    [ -z "$out" ] || problem "${page#"$src"/}: $out"
    grep -q '^\.SH NAME' "$page" || problem "${page#"$src"/} has no NAME section"
  done
fi
exit "$fail"
