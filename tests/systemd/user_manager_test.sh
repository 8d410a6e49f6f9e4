#!/usr/bin/env bash
# The user unit under a real systemd user manager, sandbox and all: a throwaway user, its own
# manager (in a private mount namespace where /run/systemd/system says that systemd runs, and
# a cgroup handed to the user), this build's unit file, the real plink against the end-to-end
# fixture's sshd. Checked: the start reaches "Connected" with a probe's round trip in the
# unit's status; the program and plink run sandboxed (no new privileges, a seccomp filter);
# a client that dies with Reconnect=0 ends the program with 1 and the unit starts it again;
# a profile without a stored password ends with 78 and is not started again; a stop ends
# the program with 0 and leaves no plink behind.
# Usage: user_manager_test.sh UNIT-FILE FIXTURE-DIR PASSWD-PROGRAM. Exit 77: skipped.
set -euo pipefail
unit_file=$1 fixture=$2 passwd=$3
skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  if [ -n "${manager_pid:-}" ]; then
    for u in work nopw; do ctl status "quillmarsh-headless@$u.service" >&2 || true; done
    echo "-- the manager's log" >&2
    grep -i -e quillmarsh -e namespace -e "failed" "$home/manager.log" | tail -n 60 >&2
  fi
  exit 1
}
[ "$(id -u)" -eq 0 ] || skip "a user manager of a throwaway user needs root to set up"
manager_bin=/usr/lib/systemd/systemd
[ -x "$manager_bin" ] || skip "no $manager_bin"
[ -f "$fixture/env" ] || fail "no fixture at $fixture (run with the e2e fixture up)"
set -a
# shellcheck disable=SC1091
. "$fixture/env"
set +a

if [ "${QM_IN_NAMESPACE:-}" != 1 ]; then
  exec env QM_IN_NAMESPACE=1 unshare --mount --propagation private bash "$0" "$@"
fi

user=qmsvc$$
home=/home/$user
uid=
manager_pid=
cgroups=()
cleanup() {
  set +e
  if [ -n "$manager_pid" ]; then
    kill -TERM "$manager_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$manager_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$manager_pid" 2>/dev/null
  fi
  # Whatever the user still runs (a unit's leftovers) goes with the user.
  if [ -n "$uid" ]; then
    for pid in $(pgrep -U "$uid"); do kill -KILL "$pid" 2>/dev/null; done
    sleep 0.3
    rm -rf "/run/user/$uid"
  fi
  # This shell leaves the cgroups first: a cgroup with a member cannot be removed.
  for cg in "${cgroups[@]}"; do
    echo $$ >"$(dirname "$cg")/cgroup.procs"
    find "$cg" -depth -type d -exec rmdir {} \; 2>/dev/null
  done
  id "$user" >/dev/null 2>&1 && userdel -r "$user" >/dev/null 2>&1
}
trap cleanup EXIT

useradd --create-home --home-dir "$home" --shell /bin/sh "$user"
uid=$(id -u "$user")
runtime=/run/user/$uid
install -d -m 0700 -o "$user" -g "$user" "$runtime"
as_user() {
  setpriv --reuid="$user" --regid="$user" --init-groups \
    env -i HOME="$home" USER="$user" LOGNAME="$user" XDG_RUNTIME_DIR="$runtime" \
    PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}
ctl() { as_user systemctl --user --no-pager "$@"; }

# The manager refuses to run unless systemd booted the machine, and it needs a cgroup of
# its own to start units in. Both only inside this mount namespace.
mount -t tmpfs -o mode=0755 tmpfs /run/systemd
mkdir /run/systemd/system
if [ "$(stat -f -c %T /sys/fs/cgroup)" = cgroup2fs ]; then
  hierarchies=(/sys/fs/cgroup)
elif [ -d /sys/fs/cgroup/unified ] && [ -d /sys/fs/cgroup/systemd ]; then
  hierarchies=(/sys/fs/cgroup/unified /sys/fs/cgroup/systemd)
else
  skip "no cgroup hierarchy a user manager can use"
fi
for h in "${hierarchies[@]}"; do
  cg=$h/qm-user-manager-$$
  mkdir "$cg" || skip "cannot make a cgroup in $h"
  cgroups+=("$cg")
  chown -R "$user:$user" "$cg"
  echo $$ >"$cg/cgroup.procs"
done

echo "== the unit and the profiles"
unit_dir=$home/.config/systemd/user
as_user mkdir -p "$unit_dir"
cp "$unit_file" "$unit_dir/quillmarsh-headless@.service"
chown "$user:$user" "$unit_dir/quillmarsh-headless@.service"
# The settings directory is the unit's to make; the password tool makes it too.
printf '%s\n' "$QM_PASSWORD" | as_user "$passwd" work >/dev/null ||
  fail "quillmarsh-passwd work"
config=$home/.config/quillmarsh
as_user sh -c "cat >>'$config/work-quillmarsh.ini'" <<EOF2
Host=$QM_HOST
Port=$QM_PORT
Username=$QM_USER
Reconnect=0
EnableEchoPing=0
EnableLoopPing=1
PINGPort=64190
PingPause=2000
EOF2
as_user sh -c "printf '[Connection]\nHost=%s\nPort=%s\nUsername=%s\n' '$QM_HOST' '$QM_PORT' \
  '$QM_USER' >'$config/nopw-quillmarsh.ini'"
# The host key, accepted once at a "terminal" as the unit's comment asks.
printf 'y\n' | as_user setsid -w timeout 20 plink -ssh -P "$QM_PORT" -l "$QM_USER" \
  "$QM_HOST" exit >/dev/null 2>&1 || true
[ -s "$home/.putty/sshhostkeys" ] || fail "the host key was not stored"

echo "== the user manager"
as_user env SYSTEMD_LOG_TARGET=console SYSTEMD_LOG_LEVEL=${QM_MANAGER_LOG_LEVEL:-info} "$manager_bin" --user >"$home/manager.log" 2>&1 &
manager_pid=$!
for _ in $(seq 100); do
  state=$(ctl is-system-running 2>/dev/null || true)
  case $state in running | degraded) break ;; esac
  sleep 0.1
done
case $state in running | degraded) ;; *) fail "the user manager is $state" ;; esac
show() { ctl show -P "$2" "quillmarsh-headless@$1.service"; }
wait_for() { # UNIT PROPERTY REGEX SECONDS
  local got=
  for _ in $(seq $(($4 * 5))); do
    got=$(show "$1" "$2")
    [[ $got =~ $3 ]] && return 0
    sleep 0.2
  done
  echo "$1 $2: \"$got\", waited for /$3/" >&2
  ctl status "quillmarsh-headless@$1.service" >&2 || true
  return 1
}

echo "== start, connected"
ctl start quillmarsh-headless@work.service || fail "start"
who="$QM_USER@$QM_HOST"
wait_for work StatusText "^\(work\) Connected to $who \[ping: [0-9]+ rtt: [0-9]+ms\]" 40 ||
  fail "no probe's round trip in the status"
main=$(show work MainPID)
plink_pid=$(pgrep -P "$main" -x plink | head -n 1)
[ -n "$plink_pid" ] || fail "no plink under the program"
# The program and plink: no new privileges, a system call filter, no capability to get, in a
# user namespace of their own.
for pid in "$main" "$plink_pid"; do
  grep -q '^NoNewPrivs:[[:space:]]*1$' "/proc/$pid/status" || fail "$pid may gain privileges"
  grep -q '^Seccomp:[[:space:]]*2$' "/proc/$pid/status" || fail "$pid has no system call filter"
  grep -q '^CapBnd:[[:space:]]*0000000000000000$' "/proc/$pid/status" ||
    fail "$pid has capabilities in its bounding set"
  [ "$(readlink "/proc/$pid/ns/user")" != "$(readlink /proc/self/ns/user)" ] ||
    fail "$pid runs in the host's user namespace"
done
[ "$(stat -c %a "$config")" = 700 ] || fail "$config is $(stat -c %a "$config")"
grep -q '^PINGPort=64190' "$config/work-quillmarsh.ini" || fail "settings not written back"

echo "== the client dies: exit 1, started again"
kill -KILL "$plink_pid"
wait_for work NRestarts '^1$' 30 || fail "not started again after a failure"
[ "$(show work MainPID)" != "$main" ] || fail "the same program still runs"
wait_for work StatusText "^\(work\) Connected to $who \[ping: [0-9]+" 40 ||
  fail "not connected again after the restart"

echo "== no password and no terminal: exit 78, not started again"
ctl start quillmarsh-headless@nopw.service || true
wait_for nopw ExecMainStatus '^78$' 20 || fail "the program without a password did not exit 78"
sleep 12 # longer than RestartSec
[ "$(show nopw NRestarts)" = 0 ] || fail "started again after 78"
[ "$(show nopw ActiveState)" = failed ] || fail "nopw is $(show nopw ActiveState)"

echo "== stop"
main=$(show work MainPID)
ctl stop quillmarsh-headless@work.service || fail "stop"
[ "$(show work ActiveState)" = inactive ] || fail "work is $(show work ActiveState) after stop"
[ "$(show work ExecMainStatus)" = 0 ] || fail "the program exited $(show work ExecMainStatus)"
! pgrep -U "$uid" -x plink >/dev/null || fail "a plink is left after the stop"
echo "user manager test passed"
