# Shared by bench/compare and scripts/soak: the loopback SSH server (scripts/fixture), the
# tunnel keepers under comparison, a prober of the user's forward, and readings from /proc.
# Everything here is measured from outside the programs; nothing in them is instrumented.
import os
import shutil
import signal
import socket
import subprocess
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURE = os.path.join(ROOT, "scripts", "fixture")
ECHO_PORT = 17007
HZ = os.sysconf("SC_CLK_TCK")


def log(msg):
    print(time.strftime("%H:%M:%S ") + msg, flush=True)


# --- /proc -----------------------------------------------------------------------------------


def _read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def cpu_ticks(pid):
    """utime + stime of PID in clock ticks, None when it is gone."""
    text = _read(f"/proc/{pid}/stat")
    if text is None:
        return None
    fields = text[text.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])


def cpu_ns(pid):
    """Time on a CPU of every live thread of PID in ns (/proc/PID/task/*/schedstat), None when
    it is gone: finer than the 10 ms ticks of utime + stime."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    total = 0
    for t in tasks:
        text = _read(f"/proc/{pid}/task/{t}/schedstat")
        if text:
            total += int(text.split()[0])
    return total


def ctx_switches(pid):
    """Context switches of every live thread of PID: how often it woke up, roughly."""
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    n = 0
    for t in tasks:
        for line in (_read(f"/proc/{pid}/task/{t}/status") or "").splitlines():
            if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                n += int(line.split()[1])
    return n


def proc_state(pid):
    text = _read(f"/proc/{pid}/stat")
    if text is None:
        return None
    return text[text.rindex(")") + 2:].split()[0]


def status_field(pid, key):
    """A number from /proc/PID/status (kB for Vm* fields), None when absent."""
    text = _read(f"/proc/{pid}/status")
    if text is None:
        return None
    for line in text.splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return None


def comm(pid):
    text = _read(f"/proc/{pid}/comm")
    return text.strip() if text else None


def children(pid):
    out = []
    for task in os.listdir(f"/proc/{pid}/task") if os.path.isdir(f"/proc/{pid}/task") else []:
        text = _read(f"/proc/{pid}/task/{task}/children")
        if text:
            out += [int(x) for x in text.split()]
    return out


def descendants(pid):
    out = []
    for kid in children(pid):
        out.append(kid)
        out += descendants(kid)
    return out


def fd_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None


def zombie_children(pid):
    return [k for k in children(pid) if proc_state(k) == "Z"]


# --- the server ------------------------------------------------------------------------------


class Fixture:
    """scripts/fixture/up.sh in a directory of its own: sshd in a network namespace, reached
    through a relay on 127.0.0.1:port, with the echo service on the server's 127.0.0.1:17007."""

    def __init__(self, directory, port, user):
        self.dir = directory
        self.port = port
        self.user = user
        self.env = {}

    def _script(self, name, *args, **kw):
        return subprocess.run(["bash", os.path.join(FIXTURE, name), self.dir, *args],
                              check=True, text=True, capture_output=True, **kw).stdout

    def up(self):
        self.down()
        env = dict(os.environ, QM_USER=self.user)
        subprocess.run(["bash", os.path.join(FIXTURE, "up.sh"), self.dir, str(self.port)],
                       check=True, env=env, stdout=subprocess.DEVNULL)
        for line in open(os.path.join(self.dir, "env")):
            if "=" in line and not line.startswith("#"):
                k, v = line.rstrip("\n").split("=", 1)
                self.env[k] = v.strip("'")
        return self

    def down(self):
        subprocess.run(["bash", os.path.join(FIXTURE, "down.sh"), self.dir], check=False)

    def session_pids(self):
        return [int(x) for x in self._script("session-pids.sh").split()]

    def sshd(self, action):
        self._script("sshd.sh", action)

    def signal_sessions(self, sig, pids=None):
        pids = self.session_pids() if pids is None else pids
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        return pids

    def release(self, pids):
        """End sessions that were stopped: SIGKILL works on a stopped process."""
        for pid in pids:
            for sig in (signal.SIGKILL, signal.SIGCONT):
                try:
                    os.kill(pid, sig)
                except ProcessLookupError:
                    pass

    def seed_plink_hostkey(self, puttydir):
        """Accept the server's host key once into PUTTYDIR, as a user would at the first
        connection."""
        os.makedirs(puttydir, exist_ok=True)
        env = dict(os.environ, PUTTYDIR=puttydir)
        subprocess.run(["setsid", "-w", "plink", "-ssh", "-P", str(self.port), "-l", self.user,
                        "-pw", self.env["QM_PASSWORD"], "127.0.0.1", "true"],
                       input="y\n", text=True, env=env, capture_output=True, timeout=30)

    def openssh_files(self, workdir):
        """The fixture's pass-phrase-free client key in OpenSSH form, and a known_hosts line
        for the server's host key A. Returns (key, known_hosts)."""
        key = os.path.join(workdir, "id_ed25519")
        home = os.path.join(workdir, "puttygen-home")
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ, HOME=home, PUTTYDIR=home, XDG_CONFIG_HOME=home)
        if os.path.exists(key):
            os.unlink(key)
        subprocess.run(["puttygen", self.env["QM_KEY_NOPW"], "-O", "private-openssh", "-o", key],
                       check=True, env=env, capture_output=True)
        os.chmod(key, 0o600)
        pub = open(os.path.join(self.dir, "hostkey_A.pub")).read().split()
        known = os.path.join(workdir, "known_hosts")
        with open(known, "w") as f:
            f.write(f"[127.0.0.1]:{self.port} {pub[0]} {pub[1]}\n")
        return key, known


# --- the prober of the user's forward --------------------------------------------------------


def probe_once(port, timeout, token):
    line = token.encode() + b"\n"
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(line)
            got = b""
            deadline = time.monotonic() + timeout
            while not got.endswith(b"\n") and time.monotonic() < deadline:
                chunk = s.recv(256)
                if not chunk:
                    break
                got += chunk
            return got == line
    except OSError:
        return False


class Prober:
    """A probe of 127.0.0.1:port every `interval` seconds (each in its own thread so a hung
    one does not delay the next): a line sent and the same line back within `timeout` is an
    answered probe. Results are (start, ok, end) on the monotonic clock."""

    def __init__(self, port, interval=0.5, timeout=2.0):
        self.port = port
        self.interval = interval
        self.timeout = timeout
        self.results = []
        self.lock = threading.Lock()
        self.running = threading.Event()
        self.quit = threading.Event()
        self.n = 0
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()

    def _one(self, start, token):
        ok = probe_once(self.port, self.timeout, token)
        with self.lock:
            self.results.append((start, ok, time.monotonic()))

    def _loop(self):
        nxt = time.monotonic()
        while not self.quit.is_set():
            if not self.running.wait(0.1):
                nxt = time.monotonic()
                continue
            now = time.monotonic()
            if now < nxt:
                time.sleep(nxt - now)
                continue
            self.n += 1
            threading.Thread(target=self._one, args=(nxt, f"qm-probe-{self.n}"),
                             daemon=True).start()
            nxt += self.interval
            if nxt < time.monotonic():  # we were descheduled: skip, do not burst
                nxt = time.monotonic()

    def start(self):
        self.running.set()

    def pause(self):
        self.running.clear()
        time.sleep(self.timeout + 0.2)  # let the probes in flight finish

    def stop(self):
        self.running.clear()
        self.quit.set()

    def window(self, t0, t1):
        """Finished probes started in [t0, t1), in start order."""
        with self.lock:
            return sorted(r for r in self.results if t0 <= r[0] < t1)

    def first_success_after(self, t, cap):
        """Seconds from t until the first answered probe started after t, or None."""
        deadline = t + cap
        while True:
            done = [r for r in self.window(t, deadline) if r[1]]
            if done:
                return min(r[2] for r in done) - t
            if time.monotonic() > deadline + self.timeout + 0.5:
                return None
            time.sleep(0.1)

    def up_for(self, seconds, cap):
        """Wait until the last `seconds` of probes were all answered; False after cap."""
        deadline = time.monotonic() + cap
        while time.monotonic() < deadline:
            now = time.monotonic()
            recent = self.window(now - seconds - self.timeout, now)
            if len(recent) >= int(seconds / self.interval) and all(r[1] for r in recent):
                return True
            time.sleep(0.25)
        return False

    def tally(self, t0, t1):
        """Probes, lost probes and flaps (answered -> lost transitions) in [t0, t1)."""
        rs = self.window(t0, t1)
        lost = sum(1 for r in rs if not r[1])
        flaps = sum(1 for a, b in zip(rs, rs[1:]) if a[1] and not b[1])
        return {"probes": len(rs), "lost": lost, "flaps": flaps}


# --- the keepers ---------------------------------------------------------------------------


class Keeper:
    """A tunnel keeper under test. `clients` are its client processes (plink or ssh)."""

    name = "?"
    client_comm = ()

    def __init__(self, workdir):
        self.workdir = workdir
        self.proc = None
        os.makedirs(workdir, exist_ok=True)

    @property
    def pid(self):
        return self.proc.pid

    def clients(self):
        if self.proc is None or self.proc.poll() is not None:
            return []
        return [p for p in descendants(self.pid) if comm(p) in self.client_comm
                and proc_state(p) not in (None, "Z")]

    def _spawn(self, argv, env=None):
        out = open(os.path.join(self.workdir, "out.txt"), "ab")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                     env=env, cwd=self.workdir, start_new_session=True)

    def stop(self):
        if self.proc is None:
            return
        left = set(descendants(self.pid))
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.pid, signal.SIGKILL)
                self.proc.wait()
        for pid in left:  # a client the keeper left behind
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc = None


class Quillmarsh(Keeper):
    client_comm = ("plink",)

    def __init__(self, workdir, build, fx, user_port, ping_port, ping_interval, ping_pause=None,
                 retry_delay=1):
        super().__init__(workdir)
        self.build = build
        self.fx = fx
        self.user_port = user_port
        pause = f", PingPause={ping_pause}" if ping_pause else ""
        self.name = f"quillmarsh PingInterval={ping_interval}{pause}"
        self.short = f"qm{ping_interval}" + (f"p{ping_pause}" if ping_pause else "")
        home = os.path.join(workdir, "home")
        os.makedirs(home, exist_ok=True)
        self.home = home
        self.puttydir = os.path.join(workdir, "puttydir")
        ini = ["[Connection]", "Host=127.0.0.1", f"Port={fx.port}", f"Username={fx.user}",
               "Reconnect=1", "RetryForever=1", f"RetryDelay={retry_delay}", "Verbose=0",
               "EnableLoopPing=1", "EnableEchoPing=0", f"PINGPort={ping_port}",
               f"PingInterval={ping_interval}", f"FullPathLogfile={workdir}/status.log"]
        if ping_pause:
            ini.append(f"PingPause={ping_pause}")
        with open(os.path.join(home, "bench-quillmarsh.ini"), "w") as f:
            f.write("\n".join(ini) + "\n")
        with open(os.path.join(home, "bench-localports.txt"), "w") as f:
            f.write(f"127.0.0.1:{user_port}:127.0.0.1:{ECHO_PORT}\n")
        # The program's files live beside its binary: a copy of each in a directory of its own.
        for b in ("quillmarsh-headless", "quillmarsh-passwd"):
            shutil.copy2(os.path.join(build, b), os.path.join(home, b))
        env = dict(os.environ, QUILLMARSH_HOME=home)
        subprocess.run([os.path.join(home, "quillmarsh-passwd"), "bench"],
                       input=fx.env["QM_PASSWORD"] + "\n", text=True, env=env, check=True,
                       capture_output=True)
        fx.seed_plink_hostkey(self.puttydir)

    def start(self):
        env = dict(os.environ, QUILLMARSH_HOME=self.home, PUTTYDIR=self.puttydir)
        self._spawn([os.path.join(self.home, "quillmarsh-headless"), "bench"], env)


def _ssh_options(fx, key, known):
    return ["-F", "/dev/null", "-i", key, "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
            "-o", f"UserKnownHostsFile={known}", "-o", "StrictHostKeyChecking=yes",
            "-p", str(fx.port)]


class Autossh(Keeper):
    client_comm = ("ssh",)

    def __init__(self, workdir, fx, user_port, monitor_port, poll=10):
        super().__init__(workdir)
        self.name = f"autossh + ssh (AUTOSSH_POLL={poll})"
        self.short = "autossh"
        self.poll = poll
        key, known = fx.openssh_files(workdir)
        self.argv = ["autossh", "-M", str(monitor_port), "-N", *_ssh_options(fx, key, known),
                     "-L", f"127.0.0.1:{user_port}:127.0.0.1:{ECHO_PORT}",
                     f"{fx.user}@127.0.0.1"]

    def start(self):
        # GATETIME 0: an early failure of the first ssh is retried, not fatal.
        env = dict(os.environ, AUTOSSH_POLL=str(self.poll), AUTOSSH_GATETIME="0",
                   AUTOSSH_PATH="/usr/bin/ssh",
                   AUTOSSH_LOGFILE=os.path.join(self.workdir, "autossh.log"))
        self._spawn(self.argv, env)


class SshLoop(Keeper):
    client_comm = ("ssh",)

    def __init__(self, workdir, fx, user_port, alive_interval=10, alive_count=3):
        super().__init__(workdir)
        self.name = (f"ssh loop (ServerAliveInterval={alive_interval}, "
                     f"ServerAliveCountMax={alive_count})")
        self.short = "ssh-loop"
        key, known = fx.openssh_files(workdir)
        argv = ["ssh", "-N", *_ssh_options(fx, key, known),
                "-o", f"ServerAliveInterval={alive_interval}",
                "-o", f"ServerAliveCountMax={alive_count}", "-o", "ExitOnForwardFailure=yes",
                "-L", f"127.0.0.1:{user_port}:127.0.0.1:{ECHO_PORT}", f"{fx.user}@127.0.0.1"]
        self.script = "while :; do " + " ".join(_quote(a) for a in argv) + "; sleep 1; done"

    def start(self):
        self._spawn(["bash", "-c", self.script])


def _quote(s):
    return "'" + s.replace("'", "'\\''") + "'"
