#!/usr/bin/env bash
# The Debian package from a built tree: cpack makes it, apt-get installs it (dependencies
# resolved), the programs run from /usr/bin, an ordinary user's files go to
# ~/.config/quillmarsh/, and apt-get removes it again.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR VERSION. Exit 77: skipped (not root, no dpkg).
set -euo pipefail
build=$1 source=$2 version=$3
skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
command -v dpkg >/dev/null && command -v apt-get >/dev/null || skip "no dpkg or apt-get"
command -v dpkg-shlibdeps >/dev/null || skip "no dpkg-shlibdeps (dpkg-dev)"
if dpkg-query -W -f '${Status}' quillmarsh 2>/dev/null | grep -q ' installed'; then
  skip "a quillmarsh package is installed already; it is left alone"
fi

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
tmp=$(mktemp -d)
chmod 0755 "$tmp"
user=qmpkg$$
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then apt-get remove -y quillmarsh >/dev/null 2>&1 || true; fi
  if id "$user" >/dev/null 2>&1; then userdel -r "$user" >/dev/null 2>&1 || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

echo "== cpack"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; fail "cpack"; }
debs=("$tmp"/pkg/quillmarsh_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single .deb in $tmp/pkg"
deb=${debs[0]}
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillmarsh ] || fail "package name $(field Package)"
[ "$(field Version)" = "$version" ] || fail "version $(field Version), not $version"
[ -n "$(field Maintainer)" ] && [ -n "$(field Section)" ] && [ -n "$(field Description)" ] ||
  fail "maintainer, section or description missing"
depends=$(field Depends)
echo "Depends: $depends"
for dep in putty-tools libqt6widgets6 libqt6dbus6 libqt6svg6 qt6-qpa-plugins qt6-translations-l10n \
  libsystemd0 libsecret-1-0; do
  [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep"
done

echo "== apt-get install"
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$tmp/apt.log" 2>&1 ||
  { cat "$tmp/apt.log"; fail "apt-get install"; }

# From the system's PATH, as a user would start them.
run() { env -i PATH=/usr/bin:/bin HOME="$tmp" QT_QPA_PLATFORM=offscreen "$@"; }
for program in quillmarsh-headless quillmarsh quillmarsh-passwd quillmarsh-import; do
  [ "$(run sh -c "command -v $program")" = "/usr/bin/$program" ] || fail "$program not /usr/bin's"
done
[ "$(run quillmarsh-headless --version)" = "quillmarsh-headless $version" ] ||
  fail "quillmarsh-headless --version: $(run quillmarsh-headless --version)"
[ "$(run quillmarsh --version)" = "quillmarsh $version" ] ||
  fail "quillmarsh --version: $(run quillmarsh --version)"

# The packaged programs are the hardened ones (PIE, full RELRO, stack protector, fortified).
bash "$source/tests/build/check_hardening.sh" /usr/bin/quillmarsh /usr/bin/quillmarsh-headless \
  /usr/bin/quillmarsh-passwd /usr/bin/quillmarsh-import || fail "the packaged programs are not hardened"

desktop=/usr/share/applications/quillmarsh.desktop
[ -f "$desktop" ] || fail "no $desktop"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon has no SVG"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ "$(run sh -c "command -v $exec_program")" = /usr/bin/quillmarsh ] || fail "Exec=$exec_program"
[ -s /usr/share/quillmarsh/readme.txt ] || fail "no readme.txt"
[ -s /usr/share/quillmarsh/readme_de.txt ] || fail "no readme_de.txt"
metainfo=/usr/share/metainfo/org.quillmarsh.Quillmarsh.metainfo.xml
[ -f "$metainfo" ] || fail "no $metainfo"
grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$metainfo" ||
  fail "the metainfo does not name $(basename "$desktop") as what it launches"
validation=$(appstreamcli validate --no-net "$metainfo" 2>&1) ||
  fail "appstreamcli validate $metainfo: $validation"
for page in quillmarsh-headless.1 quillmarsh-passwd.1 quillmarsh-import.1; do
  [ -f "$source/docs/man/$page" ] || fail "no man page $page in the source tree"
done
for f in "$source"/lang/*.lng "$source"/docs/man/*.1; do
  [ -e "$f" ] || continue
  case $f in
    *.lng) want=/usr/share/quillmarsh/$(basename "$f") ;;
    *) want=/usr/share/man/man1/$(basename "$f") ;;
  esac
  [ -f "$want" ] || [ -f "$want.gz" ] || fail "no $want"
done
if compgen -G "$source/resources/systemd/quillmarsh-headless@.service*" >/dev/null; then
  unit=/usr/lib/systemd/user/quillmarsh-headless@.service
  [ -f "$unit" ] || fail "no $unit"
  start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
  [ -x "$start" ] || fail "the unit starts $start, which is not there"
  # systemd's rating of the installed unit's sandbox (77: this systemd-analyze cannot rate).
  rated=0
  bash "$source/tests/systemd/exposure.sh" "$unit" 4.0 || rated=$?
  [ "$rated" = 0 ] || [ "$rated" = 77 ] || fail "the installed unit's exposure is above 4.0"
fi

echo "== an ordinary user"
useradd --create-home --home-dir "$tmp/home" --shell /bin/sh "$user"
as_user() {
  runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$tmp/home" LANG=C.UTF-8 "$@"
}
printf 'not-used\n' | as_user quillmarsh-passwd || fail "quillmarsh-passwd as $user"
config=$tmp/home/.config/quillmarsh
[ -d "$config" ] || fail "no $config"
[ "$(stat -c '%a %U' "$config")" = "700 $user" ] || fail "$config is $(stat -c '%a %U' "$config")"
# A refused server (nothing listens on port 1) and no reconnecting: the session ends by itself.
# The language choice names a file only the package holds.
as_user sh -c "cat >>'$config/quillmarsh.ini'" <<'EOF'
Host=127.0.0.1
Port=1
Username=nobody
Reconnect=0
EnableEchoPing=0
EnableLoopPing=0
EOF
as_user sh -c "printf '[Language]\nLanguage=deutsch.lng\n' >'$config/quillmarsh_lng.ini'"
code=0
as_user timeout 60 quillmarsh-headless </dev/null >"$tmp/headless.out" 2>&1 || code=$?
cat "$tmp/headless.out"
[ "$code" = 1 ] || fail "quillmarsh-headless ended with $code, not 1 (a failed session)"
grep -q 'plink' "$tmp/headless.out" || fail "no plink launched"
grep -q 'Language: Deutsch' "$tmp/headless.out" || fail "the shipped language file was not found"
[ -f "$config/localports.txt" ] || fail "the session's start wrote no tunnel list to $config"
for f in /usr/bin/quillmarsh.ini /usr/bin/localports.txt; do
  [ ! -e "$f" ] || fail "$f written beside the program"
done

echo "== apt-get remove"
apt-get remove -y quillmarsh >"$tmp/apt.log" 2>&1 || { cat "$tmp/apt.log"; fail "apt-get remove"; }
installed=0
for f in /usr/bin/quillmarsh /usr/bin/quillmarsh-headless /usr/bin/quillmarsh-passwd "$desktop"; do
  [ ! -e "$f" ] || fail "$f left behind"
done
[ ! -e /usr/share/quillmarsh ] || fail "/usr/share/quillmarsh left behind"
echo "package test passed"
