#!/usr/bin/python3
"""The tray program on the kinds of Linux desktop it meets, each built from parts of the
test's own: an X server (Xvfb), a private session bus (dbus-daemon), and on it, as the case
wants, a StatusNotifierItem watcher and host, a notification service, or an XEmbed tray
(tint2). Usage: desktop_kinds_test.py PATH_TO_QUILLMARSH [unittest arguments]."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None


def wait_for(pred, timeout=20.0, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = pred()
        if value:
            return value
        time.sleep(step)
    return pred()


class Desktop:
    """An X server and a private session bus, and the processes started on them."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qm-desktop-")
        self.procs = []
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_fd)
        self.procs.append(xvfb)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(bus)
        self.bus = bus.stdout.readline().strip()
        bus.stdout.close()
        if not self.bus:
            raise RuntimeError("dbus-daemon did not start")
        self.home = os.path.join(self.dir, "home")
        os.makedirs(os.path.join(self.home, ".config"))
        self.app_dir = os.path.join(self.dir, "app")
        os.makedirs(self.app_dir)

    def env(self, **extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CURRENT_DESKTOP")}
        env.update(DISPLAY=self.display, DBUS_SESSION_BUS_ADDRESS=self.bus, HOME=self.home,
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   QUILLMARSH_HOME=self.app_dir, QT_QPA_PLATFORM="xcb")
        env.update(extra)
        return env

    def start(self, argv, name, **env):
        out = open(os.path.join(self.dir, name + ".out"), "w")
        p = subprocess.Popen(argv, env=self.env(**env), stdout=out, stderr=subprocess.STDOUT,
                             stdin=subprocess.PIPE if name.endswith("-host") else None)
        out.close()
        self.procs.append(p)
        return p

    def log(self, name):
        try:
            with open(os.path.join(self.dir, name + ".out")) as f:
                return f.read()
        except OSError:
            return ""

    def write_settings(self, text, profile=""):
        name = (profile + "-" if profile else "") + "quillmarsh.ini"
        with open(os.path.join(self.app_dir, name), "w") as f:
            f.write(text)

    def start_program(self, *args):
        return self.start([PROGRAM, *args], "quillmarsh")

    def run(self, argv):
        r = subprocess.run(argv, env=self.env(), capture_output=True, text=True, timeout=20)
        return r.stdout if r.returncode == 0 else None

    def visible_window(self, title="Quillmarsh"):
        """The id of a mapped top-level window with this exact title, or None."""
        out = self.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)])
        return out.split()[0] if out else None

    def start_xembed_tray(self):
        # Without a window manager tint2 waits for these before it starts its tray.
        for prop, value in (("_NET_NUMBER_OF_DESKTOPS", "1"), ("_NET_CURRENT_DESKTOP", "0"),
                            ("_NET_WORKAREA", "0, 0, 1024, 768")):
            self.run(["xprop", "-root", "-f", prop, "32c", "-set", prop, value])
        with open("/etc/xdg/tint2/tint2rc") as f:
            rc = re.sub(r"(?m)^panel_items = .*$", "panel_items = S", f.read())
        path = os.path.join(self.dir, "tint2rc")
        with open(path, "w") as f:
            f.write(rc)
        self.start(["tint2", "-c", path], "tint2")
        if not wait_for(lambda: "systray started" in self.log("tint2"), 30):
            raise RuntimeError("tint2 did not start its tray: " + self.log("tint2"))

    def embedded_icons(self):
        """Windows of icon size inside the tint2 panel: the icons embedded in its tray."""
        tree = self.run(["xwininfo", "-root", "-tree"]) or ""
        icons, panel_indent = [], None
        for line in tree.splitlines():
            indent = len(line) - len(line.lstrip(" "))
            if '"tint2": ("tint2"' in line:
                panel_indent = indent
                continue
            if panel_indent is None or not line.strip():
                continue
            if indent <= panel_indent:
                break
            m = re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
            if m and 16 <= int(m.group(1)) <= 32 and 16 <= int(m.group(2)) <= 32:
                icons.append(m.group(0))
        return icons

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


CONFIGURED = "[Connection]\nHost=127.0.0.1\nUsername=someone\n"


class NoTray(unittest.TestCase):
    def setUp(self):
        self.desk = Desktop()
        self.addCleanup(self.desk.close)

    def test_window_shows_without_a_tray_and_a_later_tray_takes_the_icon(self):
        self.desk.write_settings(CONFIGURED)
        program = self.desk.start_program()
        self.assertTrue(wait_for(self.desk.visible_window), self.desk.log("quillmarsh"))
        self.desk.start_xembed_tray()
        self.assertTrue(wait_for(self.desk.embedded_icons), self.desk.log("quillmarsh"))
        self.assertIsNone(program.poll())

    def test_window_stays_hidden_where_a_tray_runs_at_start(self):
        self.desk.start_xembed_tray()
        self.desk.write_settings(CONFIGURED)
        self.desk.start_program()
        self.assertTrue(wait_for(self.desk.embedded_icons), self.desk.log("quillmarsh"))
        time.sleep(0.5)
        self.assertIsNone(self.desk.visible_window())


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
