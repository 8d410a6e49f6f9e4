#!/usr/bin/env bash
# The password tool and the program without a window against a real keyring
# (gnome-keyring-daemon on a private session bus, see keyring_env.sh): store and read back,
# the settings file without the password, a locked collection and a missing service.
#   keyring_test.sh PASSWD_BIN HEADLESS_BIN
set -uo pipefail
passwd_bin=$1
headless_bin=$2
here=$(cd "$(dirname "$0")" && pwd)
for tool in gnome-keyring-daemon dbus-daemon secret-tool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'bash "$here/keyring_env.sh" --stop "$work/keyring"; rm -rf "$work"' EXIT
bash "$here/keyring_env.sh" "$work/keyring" || { echo "FAIL: the keyring did not start"; exit 1; }
# shellcheck disable=SC1091
source "$work/keyring/env"
export QUILLMARSH_HOME=$work/app/
mkdir -p "$QUILLMARSH_HOME"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ini=$QUILLMARSH_HOME/quillmarsh.ini
secret='Kr-Tool-Secret-31'

# Store and read back; the file names the keyring and holds neither the password nor its
# scrambled form.
printf '[Connection]\nHost=srv.example\nUsername=alice\n' >"$ini"
out=$(printf '%s\n' "$secret" | "$passwd_bin" --keyring 2>&1) || fail "--keyring: $out"
[ "$(secret-tool lookup application quillmarsh profile '')" = "$secret" ] ||
  fail "the keyring does not give back the stored password"
secret-tool search application quillmarsh profile '' 2>&1 |
  grep -q '^label = Quillmarsh password for alice@srv.example$' || fail "label"
grep -qx 'PasswordStore=keyring' "$ini" || fail "no PasswordStore=keyring in $(cat "$ini")"
grep -q '^Password=.' "$ini" && fail "a Password value is left in the file"
grep -qF "$secret" "$ini" && fail "the password is in the settings file"
case $out in *"$secret"*) fail "the password was written to the terminal" ;; esac

# A profile's password under its own name, the default one untouched.
printf 'Other-Secret-5\n' | "$passwd_bin" --keyring Work >/dev/null 2>&1 || fail "--keyring Work"
[ "$(secret-tool lookup application quillmarsh profile work)" = Other-Secret-5 ] ||
  fail "profile work"
[ "$(secret-tool lookup application quillmarsh profile '')" = "$secret" ] ||
  fail "the default profile's password changed"
grep -qx 'PasswordStore=keyring' "$QUILLMARSH_HOME/work-quillmarsh.ini" || fail "work's file"

# Without --keyring the scrambled form again, and the file says so.
printf 'Back-In-File-8\n' | "$passwd_bin" Work >/dev/null 2>&1 || fail "without --keyring"
grep -qx 'PasswordStore=file' "$QUILLMARSH_HOME/work-quillmarsh.ini" || fail "PasswordStore=file"
grep -q '^Password=.' "$QUILLMARSH_HOME/work-quillmarsh.ini" || fail "no scrambled password"

# The program without a window: a stand-in client records a launch; none may happen when
# the keyring gives no password.
cat >"$work/client" <<CLIENT
#!/bin/sh
touch "$work/launched"
CLIENT
chmod +x "$work/client"
headless_case() {  # NAME: runs the default profile once, expects exit 78 and no launch
  local name=$1
  rm -f "$work/launched"
  printf '[Connection]\nHost=127.0.0.1\nUsername=alice\nPasswordStore=keyring\nExecutable=%s\nEnableLoopPing=0\nEnableEchoPing=0\n' \
    "$work/client" >"$ini"
  local status=0
  timeout 20 "$headless_bin" </dev/null >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 78 ] || fail "$name: exit status $status, not 78 ($(cat "$work/err"))"
  [ -e "$work/launched" ] && fail "$name: a client was launched"
  grep -q 'keyring' "$work/err" || fail "$name: stderr does not name the keyring: $(cat "$work/err")"
  grep -q 'keyring' "$work/out" || fail "$name: no status line names the keyring: $(cat "$work/out")"
  grep -qF "$secret" "$work/out" "$work/err" "$ini" && fail "$name: the password leaked"
  echo "$name: $(grep keyring "$work/err" | head -1)"
}

# A locked collection: the tool asks the service to unlock it, which cannot show its
# question here, and nothing changes.
dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
  org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login \
  >/dev/null || fail "locking the collection"
printf '[Connection]\nHost=h\n' >"$ini"
before=$(cat "$ini")
status=0
err=$(printf 'Locked-Out-1\n' | timeout 20 "$passwd_bin" --keyring 2>&1) || status=$?
[ "$status" = 1 ] || fail "locked: the tool exited $status"
case $err in *keyring*locked*) ;; *) fail "locked: the tool says: $err" ;; esac
[ "$(cat "$ini")" = "$before" ] || fail "locked: the settings file changed"
headless_case locked

# A login that did not unlock the keyring: the daemon starts again with the collection
# locked. The tool's request to unlock it cannot show its question here either.
bash "$here/keyring_env.sh" --restart-locked "$work/keyring" || fail "restarting the keyring"
status=0
err=$(printf 'Locked-Out-3\n' | timeout 20 "$passwd_bin" --keyring 2>&1) || status=$?
[ "$status" = 1 ] || fail "locked at login: the tool exited $status"
case $err in *keyring*locked*) ;; *) fail "locked at login: the tool says: $err" ;; esac
headless_case "locked at login"

# No service at all: a session bus address that leads nowhere.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus
printf '[Connection]\nHost=h\n' >"$ini"
before=$(cat "$ini")
status=0
err=$(printf 'Nowhere-2\n' | timeout 20 "$passwd_bin" --keyring 2>&1) || status=$?
[ "$status" = 1 ] || fail "no service: the tool exited $status"
case $err in *keyring*) ;; *) fail "no service: the tool says: $err" ;; esac
[ "$(cat "$ini")" = "$before" ] || fail "no service: the settings file changed"
headless_case "no service"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all keyring checks passed"
