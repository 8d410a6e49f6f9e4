#!/usr/bin/env bash
# The tray program as a native Wayland client under a headless compositor (weston): no X
# server is reachable, the program maps its window (a first run, no settings yet), and SIGTERM
# ends it cleanly. The client's own protocol log (WAYLAND_DEBUG) shows what it asked for.
#
# Usage: wayland_test.sh PROGRAM        exit 77 (skipped) where weston or Qt's plugin is missing
set -uo pipefail
program=${1:?usage: wayland_test.sh PROGRAM}
command -v weston >/dev/null || { echo "weston is not installed"; exit 77; }
plugins=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
[ -e "$plugins/platforms/libqwayland-generic.so" ] || { echo "Qt's Wayland plugin is missing"; exit 77; }

work=$(mktemp -d /tmp/qm-wayland-XXXXXX)
weston_pid=
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null
  [ -n "$weston_pid" ] && kill -TERM "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  echo "--- program's output"; tail -n 20 "$work/program.err" 2>/dev/null
  echo "--- compositor's log"; tail -n 20 "$work/weston.log" 2>/dev/null
  exit 1
}

export XDG_RUNTIME_DIR=$work/run
mkdir -m 700 "$XDG_RUNTIME_DIR"
weston --backend=headless-backend.so --socket=qm-wayland --idle-time=0 --no-config \
  >"$work/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do
  [ -S "$XDG_RUNTIME_DIR/qm-wayland" ] && break
  sleep 0.1
done
[ -S "$XDG_RUNTIME_DIR/qm-wayland" ] || fail "the compositor did not come up"

# A settings directory with a blank in its path, as a user's may have.
home="$work/settings dir"
mkdir "$home"
env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY=qm-wayland WAYLAND_DEBUG=client \
  QUILLMARSH_HOME="$home" "$program" >"$work/program.out" 2>"$work/program.err" &
program_pid=$!

# Mapped: a toplevel titled as the window, its first configure acknowledged, and a buffer
# attached to a surface after that.
mapped() {
  awk '/xdg_toplevel@[0-9]+\.set_title\("Quillmarsh"\)/ { titled = 1 }
       /xdg_surface@[0-9]+\.ack_configure/ { acked = 1 }
       acked && /wl_surface@[0-9]+\.attach\(wl_buffer@/ { attached = 1 }
       END { exit !(titled && acked && attached) }' "$work/program.err"
}
for _ in $(seq 200); do
  mapped && break
  kill -0 "$program_pid" 2>/dev/null || fail "the program ended before it showed its window"
  sleep 0.1
done
mapped || fail "no mapped window within 20 s"
echo "window mapped as a native Wayland toplevel"

kill -TERM "$program_pid"
status=
for _ in $(seq 100); do
  if ! kill -0 "$program_pid" 2>/dev/null; then
    wait "$program_pid"
    status=$?
    break
  fi
  sleep 0.1
done
[ -n "$status" ] || fail "SIGTERM did not end the program within 10 s"
program_pid=
[ "$status" = 0 ] || fail "the program ended with status $status after SIGTERM"
echo "SIGTERM ended the program with status 0"
echo "PASS"
