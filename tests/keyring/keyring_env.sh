#!/usr/bin/env bash
# A private desktop keyring for the tests: a session bus of its own (dbus-daemon) and
# gnome-keyring-daemon's secrets component on it, its login collection unlocked with a known
# password, under a throwaway HOME. Nothing of a desktop session is needed (CI runs as root).
#
#   keyring_env.sh DIR [COMMAND...]
# Starts both in DIR and runs COMMAND with DBUS_SESSION_BUS_ADDRESS, HOME and the XDG
# directories pointing there, then stops both and returns COMMAND's status. Without a
# COMMAND it only starts them and writes DIR/env (to source) for a caller that stops them
# later with `keyring_env.sh --stop DIR`. `keyring_env.sh --restart-locked DIR` starts the
# keyring daemon again without unlocking it, as after a login that did not unlock the keyring.
set -euo pipefail
if [ "${1:-}" = --stop ]; then
  dir=$2
  for f in "$dir"/keyring.pid "$dir"/bus.pid; do
    [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
  done
  exit 0
fi
if [ "${1:-}" = --restart-locked ]; then
  # The keyring daemon again, as after a login that did not unlock it.
  dir=$2
  # shellcheck disable=SC1091
  source "$dir/env"
  pid=$(cat "$dir/keyring.pid")
  kill "$pid" 2>/dev/null
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  gnome-keyring-daemon --foreground --components=secrets </dev/null >>"$dir/keyring.out" 2>&1 &
  echo $! >"$dir/keyring.pid"
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
      grep -q 'boolean true' && exit 0
    sleep 0.05
  done
  exit 1
fi
dir=$1
shift
rm -rf "$dir"
mkdir -p "$dir/home" "$dir/data" "$dir/config" "$dir/cache" "$dir/runtime"
chmod 700 "$dir/runtime"
export HOME=$dir/home XDG_DATA_HOME=$dir/data XDG_CONFIG_HOME=$dir/config \
  XDG_CACHE_HOME=$dir/cache XDG_RUNTIME_DIR=$dir/runtime
# No display: a prompt to unlock the keyring cannot be shown and fails at once.
unset DISPLAY WAYLAND_DISPLAY
address=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=3 \
  3>"$dir/bus.pid")
export DBUS_SESSION_BUS_ADDRESS=$address
# The known password creates the login collection (the default one) and unlocks it.
printf '%s' "${QM_KEYRING_PASSWORD:-keyring-pass}" |
  gnome-keyring-daemon --foreground --unlock --components=secrets >"$dir/keyring.out" 2>&1 &
echo $! >"$dir/keyring.pid"
# The service is up once its name is on the bus.
for _ in $(seq 100); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'; then
    break
  fi
  sleep 0.05
done
cat >"$dir/env" <<ENV
export HOME='$HOME' XDG_DATA_HOME='$XDG_DATA_HOME' XDG_CONFIG_HOME='$XDG_CONFIG_HOME'
export XDG_CACHE_HOME='$XDG_CACHE_HOME' XDG_RUNTIME_DIR='$XDG_RUNTIME_DIR'
export DBUS_SESSION_BUS_ADDRESS='$DBUS_SESSION_BUS_ADDRESS'
unset DISPLAY WAYLAND_DISPLAY
ENV
if [ $# -eq 0 ]; then exit 0; fi
status=0
"$@" || status=$?
"$0" --stop "$dir"
exit $status
