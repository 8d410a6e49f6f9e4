#!/usr/bin/python3
"""The tray program on the panels its users run, Debian's own, headless and on private buses:
sway with waybar's tray, and GNOME Shell with the AppIndicator extension. In each, the program
started before the panel and after it gets its icon within 5 s, a click shows its window, the
Profiles submenu opens and lists the profiles, and Exit ends the program.

Usage: panels_test.py PATH_TO_QUILLMARSH [unittest arguments]. Run as root it runs itself again
as an unprivileged user (sway will not run as root); exit 77 where no panel is installed."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

PROGRAM = None
HERE = os.path.dirname(os.path.abspath(__file__))
UNPRIVILEGED = 65534


def wait_for(pred, timeout=20.0, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = pred()
        if value:
            return value
        time.sleep(step)
    return pred()


class Session:
    """A throwaway home, runtime directory and session bus, and the processes started in it."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qm-panel-")
        self.procs = []
        self.home = os.path.join(self.dir, "home")
        self.runtime = os.path.join(self.dir, "run")
        self.app_dir = os.path.join(self.dir, "app")
        for d in (self.home, self.app_dir, os.path.join(self.home, ".config")):
            os.makedirs(d)
        os.mkdir(self.runtime, 0o700)
        self.bus = self.start_bus("bus")
        self.base = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime, "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "DBUS_SESSION_BUS_ADDRESS": self.bus, "QUILLMARSH_HOME": self.app_dir,
            # No accessibility bus of its own for every GTK and Qt program started here.
            "NO_AT_BRIDGE": "1", "GTK_A11Y": "none", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "0",
            "GSETTINGS_BACKEND": "keyfile", "LANG": "C.UTF-8",
        }

    def start_bus(self, name):
        path = os.path.join(self.dir, name)
        p = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                              "--address=unix:path=" + path], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        self.procs.append(p)
        if not wait_for(lambda: os.path.exists(path), 10):
            raise RuntimeError("dbus-daemon did not start")
        return "unix:path=" + path

    def env(self, **extra):
        env = dict(self.base)
        env.update(extra)
        return env

    def start(self, argv, name, **env):
        out = open(os.path.join(self.dir, name + ".out"), "a")
        p = subprocess.Popen(argv, env=self.env(**env), stdout=out, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL)
        out.close()
        self.procs.append(p)
        return p

    def log(self, name):
        try:
            with open(os.path.join(self.dir, name + ".out"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def run(self, argv, **env):
        r = subprocess.run(argv, env=self.env(**env), capture_output=True, text=True, timeout=20)
        return r.stdout if r.returncode == 0 else None

    def call(self, dest, path, method, *args):
        """A method call on the session bus with gdbus; its printed answer, None on an error."""
        return self.run(["gdbus", "call", "--session", "-d", dest, "-o", path, "-m", method,
                         "--", *args])

    def has_owner(self, name):
        out = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                        "org.freedesktop.DBus.NameHasOwner", name)
        return out is not None and "true" in out

    def items(self):
        out = self.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                        "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                        "RegisteredStatusNotifierItems")
        return re.findall(r"'([^']+)'", out or "")

    def write_settings(self):
        plink = os.path.join(self.dir, "quiet-plink")
        with open(plink, "w") as f:
            f.write("#!/bin/sh\nexec sleep 120\n")
        os.chmod(plink, 0o755)
        text = ("[Connection]\nHost=127.0.0.1\nUsername=someone\nExecutable=%s\nConfirmClose=0\n"
                "EnableLoopPing=0\nEnableEchoPing=0\nAutoStart=0\n" % plink)
        for name in ("quillmarsh.ini", "work-quillmarsh.ini"):
            with open(os.path.join(self.app_dir, name), "w") as f:
                f.write(text)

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


class Menu:
    """The item's menu through com.canonical.dbusmenu, as a panel reads it."""

    def __init__(self, session):
        self.s = session

    def address(self):
        item = self.s.items()[-1]
        return (item.split("/", 1)[0], "/" + item.split("/", 1)[1]) if "/" in item else \
            (item, "/StatusNotifierItem")

    def menu_path(self):
        name, path = self.address()
        out = self.s.call(name, path, "org.freedesktop.DBus.Properties.Get",
                          "org.kde.StatusNotifierItem", "Menu")
        return name, re.search(r"objectpath '([^']+)'", out).group(1)

    def layout(self):
        name, path = self.menu_path()
        return self.s.call(name, path, "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]")

    def entry_id(self, label):
        out = (self.layout() or "").replace("_", "")
        m = re.search(r"\((\d+), \{[^}]*'label': <'%s'>" % re.escape(label), out)
        if not m:
            raise AssertionError("no menu entry %s in %s" % (label, out))
        return m.group(1)

    def labels(self):
        return [l.replace("_", "") for l in re.findall(r"'label': <'([^']*)'>", self.layout() or "")]

    def about_to_show(self, label):
        name, path = self.menu_path()
        self.s.call(name, path, "com.canonical.dbusmenu.AboutToShow", self.entry_id(label))

    def click(self, label):
        name, path = self.menu_path()
        return self.s.call(name, path, "com.canonical.dbusmenu.Event", self.entry_id(label),
                           "clicked", "<0>", "0")

    def activate(self):
        name, path = self.address()
        return self.s.call(name, path, "org.kde.StatusNotifierItem.Activate", "0", "0")


@unittest.skipUnless(shutil.which("sway") and shutil.which("waybar") and shutil.which("grim"),
                     "sway, waybar or grim is not installed")
class SwayWaybar(unittest.TestCase):
    """sway's headless backend with waybar's tray module: the program as a native Wayland
    client, and through Xwayland."""

    def setUp(self):
        self.s = Session()
        self.addCleanup(self.s.close)
        self.s.write_settings()
        config = os.path.join(self.s.dir, "sway.cfg")
        with open(config, "w") as f:
            f.write("output HEADLESS-1 resolution 1280x800 position 0,0\nxwayland enable\n"
                    "exec sh -c 'echo $DISPLAY > %s/display'\n" % self.s.dir)
        self.sway = self.s.start(["sway", "-c", config], "sway", WLR_BACKENDS="headless",
                                 WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(self.s.runtime,
                                                                     "wayland-1"))),
                        self.s.log("sway"))
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(self.s.dir, "display"))))
        with open(os.path.join(self.s.dir, "display")) as f:
            self.display = f.read().strip()
        self.menu = Menu(self.s)

    def start_waybar(self):
        bar = os.path.join(self.s.dir, "waybar.json")
        with open(bar, "w") as f:
            json.dump({"layer": "top", "position": "top", "height": 30,
                       "modules-right": ["tray"], "tray": {"icon-size": 22}}, f)
        css = os.path.join(self.s.dir, "waybar.css")
        with open(css, "w") as f:
            # Black everywhere: whatever is not black in the bar is an icon.
            f.write("* { border: none; border-radius: 0; min-height: 0; }\n"
                    "window#waybar, #tray { background: #000000; }\n")
        return self.s.start(["waybar", "-c", bar, "-s", css], "waybar", WAYLAND_DISPLAY="wayland-1")

    def start_program(self, native):
        env = {"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": "wayland-1"} if native else \
            {"QT_QPA_PLATFORM": "xcb", "DISPLAY": self.display}
        return self.s.start([PROGRAM], "quillmarsh", **env)

    def icon_pixels(self):
        """The pixels of the bar that are not black: the tray's icons, as waybar drew them."""
        shot = os.path.join(self.s.dir, "bar.ppm")
        if subprocess.run(["grim", "-t", "ppm", "-g", "0,0 1280x30", shot],
                          env=self.s.env(WAYLAND_DISPLAY="wayland-1"),
                          capture_output=True).returncode != 0:
            return 0
        with open(shot, "rb") as f:
            data = f.read()
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
        pixels = data[m.end():]
        return sum(1 for i in range(0, len(pixels) - 2, 3)
                   if pixels[i] > 40 or pixels[i + 1] > 40 or pixels[i + 2] > 40)

    def windows(self):
        """The titles of the windows sway shows."""
        sock = [f for f in os.listdir(self.s.runtime) if f.startswith("sway-ipc.")]
        out = self.s.run(["swaymsg", "-s", os.path.join(self.s.runtime, sock[0]), "-t",
                          "get_tree"]) if sock else None
        titles = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("name") and \
                    (node.get("pid") or node.get("app_id") or node.get("window")):
                titles.append(node["name"])
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        if out:
            walk(json.loads(out))
        return titles

    def has_icon_within_5_s(self):
        start = time.monotonic()
        self.assertTrue(wait_for(self.s.items, 5), self.s.log("quillmarsh"))
        self.assertTrue(wait_for(lambda: self.icon_pixels() > 20, 5 - (time.monotonic() - start)),
                        "waybar drew no icon: " + self.s.log("waybar")[-2000:])
        self.assertLess(time.monotonic() - start, 5.0)
        self.assertEqual(len(self.s.items()), 1, "one item, not a second of Qt's own")

    def click_profiles_exit(self, program):
        # A click on the icon: waybar calls Activate; the window shows.
        self.menu.activate()
        self.assertTrue(wait_for(lambda: "Quillmarsh" in self.windows(), 10), self.windows())
        # The menu as waybar's menu reads it: the Profiles submenu, filled when it opens.
        self.menu.about_to_show("Profiles")
        self.assertTrue(wait_for(lambda: {"default", "work"} <= set(self.menu.labels())),
                        self.menu.labels())
        self.menu.click("Exit")
        self.assertTrue(wait_for(lambda: program.poll() is not None, 20),
                        self.s.log("quillmarsh")[-2000:])
        self.assertEqual(program.returncode, 0)

    def check(self, native, program_first):
        if program_first:
            program = self.start_program(native)
            # No tray yet: the window shows, so that the program can be reached.
            self.assertTrue(wait_for(lambda: "Quillmarsh" in self.windows(), 10),
                            self.s.log("quillmarsh"))
            self.start_waybar()
            self.has_icon_within_5_s()
            self.menu.activate()  # hidden behind the icon now
            self.assertTrue(wait_for(lambda: "Quillmarsh" not in self.windows(), 10))
            time.sleep(1)  # the next click is a gesture of its own, not this one's second half
        else:
            self.start_waybar()
            self.assertTrue(wait_for(lambda: self.s.has_owner("org.kde.StatusNotifierWatcher")))
            time.sleep(1)
            program = self.start_program(native)
            self.has_icon_within_5_s()
            time.sleep(2.5)  # past the program's wait for a tray
            self.assertNotIn("Quillmarsh", self.windows(), "a tray runs: the window stays hidden")
        self.click_profiles_exit(program)
        self.assertNotIn("systemTrayWindowChanged", self.s.log("quillmarsh"))

    def test_three_profiles_under_one_icon(self):
        # Logging in with the agent: no profile stops to ask for a password.
        with open(os.path.join(self.s.app_dir, "quillmarsh.ini")) as f:
            text = f.read() + "UseAgent=1\n"
        for name in ("quillmarsh.ini", "work-quillmarsh.ini", "home-quillmarsh.ini"):
            with open(os.path.join(self.s.app_dir, name), "w") as f:
                f.write(text)
        self.s.base["SSH_AUTH_SOCK"] = os.path.join(self.s.dir, "agent")
        self.start_waybar()
        self.assertTrue(wait_for(lambda: self.s.has_owner("org.kde.StatusNotifierWatcher")))
        program = self.start_program(native=True)
        self.has_icon_within_5_s()
        env = {"QT_QPA_PLATFORM": "wayland", "WAYLAND_DISPLAY": "wayland-1"}
        for name in ("work", "home"):
            later = self.s.start([PROGRAM, name], "start-" + name, **env)
            self.assertEqual(later.wait(10), 0, self.s.log("start-" + name))
        names = ("default", "work", "home")
        self.assertTrue(wait_for(lambda: all(n + ": disconnected" in self.menu.labels()
                                             for n in names), 10), self.menu.labels())
        # Still one icon, which waybar draws; every profile's switch at once.
        self.assertEqual(len(self.s.items()), 1)
        self.assertGreater(self.icon_pixels(), 20)
        self.menu.click("Connect all")
        self.assertTrue(wait_for(lambda: all(n + ": connecting" in self.menu.labels()
                                             for n in names), 10), self.menu.labels())
        self.menu.click("Disconnect all")
        self.assertTrue(wait_for(lambda: all(n + ": disconnected" in self.menu.labels()
                                             for n in names), 10), self.menu.labels())
        self.menu.click("Exit")
        self.assertTrue(wait_for(lambda: program.poll() is not None, 20),
                        self.s.log("quillmarsh")[-2000:])
        self.assertEqual(program.returncode, 0)

    def test_native_wayland_started_before_the_panel(self):
        self.check(native=True, program_first=True)

    def test_native_wayland_started_after_the_panel(self):
        self.check(native=True, program_first=False)

    def test_xwayland_started_before_the_panel(self):
        self.check(native=False, program_first=True)

    def test_xwayland_started_after_the_panel(self):
        self.check(native=False, program_first=False)


@unittest.skipUnless(shutil.which("gnome-shell") and os.path.isdir(
    "/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com"),
    "GNOME Shell or its AppIndicator extension is not installed")
class GnomeShell(unittest.TestCase):
    """GNOME Shell 43, headless on Wayland, with the AppIndicator extension; a second
    dbus-daemon stands in for the system bus. The test reads the top bar and works the icon's
    menu from inside the shell, through a small extension of its own (gnome-probe)."""

    APPINDICATOR = "ubuntu-appindicators@ubuntu.com"
    PROBE = "gnome-probe@quillmarsh.test"

    def setUp(self):
        self.s = Session()
        self.addCleanup(self.s.close)
        self.s.write_settings()
        self.s.base["DBUS_SYSTEM_BUS_ADDRESS"] = self.s.start_bus("system-bus")
        extensions = os.path.join(self.s.home, ".local", "share", "gnome-shell", "extensions")
        os.makedirs(extensions)
        shutil.copytree(os.path.join(HERE, self.PROBE), os.path.join(extensions, self.PROBE))
        self.gsettings("org.gnome.desktop.interface", "enable-hot-corners", "false")
        self.menu = Menu(self.s)

    def gsettings(self, schema, key, value):
        self.assertIsNotNone(self.s.run(["gsettings", "set", schema, key, value]))

    def start_shell(self, with_appindicator):
        enabled = [self.PROBE] + ([self.APPINDICATOR] if with_appindicator else [])
        self.gsettings("org.gnome.shell", "enabled-extensions", repr(enabled))
        self.shell = self.s.start(["gnome-shell", "--headless", "--wayland", "--virtual-monitor",
                                   "1280x800"], "shell", XDG_SESSION_TYPE="wayland",
                                  XDG_CURRENT_DESKTOP="GNOME")
        self.assertTrue(wait_for(lambda: self.s.has_owner("org.quillmarsh.test.PanelProbe"), 60),
                        self.s.log("shell")[-3000:])

    def enable_appindicator(self):
        self.gsettings("org.gnome.shell", "enabled-extensions",
                       repr([self.PROBE, self.APPINDICATOR]))

    def probe(self, method, *args):
        out = self.s.call("org.quillmarsh.test.PanelProbe", "/org/quillmarsh/test/PanelProbe",
                          "org.quillmarsh.test.PanelProbe." + method, *args)
        if out is None:
            return None
        m = re.match(r"\('(.*)',\)\s*$", out, re.S)
        return json.loads(m.group(1).encode().decode("unicode_escape")) if m else out

    def indicators(self):
        return [i for i in (self.probe("Indicators") or []) if i["visible"] and i["icon"]]

    def start_program(self):
        return self.s.start([PROGRAM], "quillmarsh", QT_QPA_PLATFORM="wayland",
                            WAYLAND_DISPLAY="wayland-0")

    def window_shown(self):
        return any(w["title"] == "Quillmarsh" for w in self.probe("Windows") or [])

    def has_icon_within_5_s(self):
        # The program's part, registering with the watcher, within 5 s; a shell that has just
        # started may take longer to draw the icon it was given.
        start = time.monotonic()
        self.assertTrue(wait_for(self.s.items, 5), self.s.log("quillmarsh")[-2000:])
        self.assertLess(time.monotonic() - start, 5.0)
        self.assertTrue(wait_for(self.indicators, 15),
                        "%s\n%s" % (self.probe("Indicators"), self.s.log("quillmarsh")[-2000:]))
        self.assertEqual(len(self.indicators()), 1)
        return self.indicators()[0]["id"]

    def submenu(self, ident):
        # A call the busy shell did not answer reads as a closed, empty menu.
        for entry in (self.probe("Menu", ident) or {}).get("items", []):
            if entry["label"] == "Profiles":
                return entry["submenu"]
        raise AssertionError("no Profiles submenu: %s" % self.probe("Menu", ident))

    def submenu_or_none(self, ident):
        try:
            return self.submenu(ident)
        except AssertionError:
            return {"open": False}

    def work_the_icon(self, program, ident):
        # A double click: the extension activates the item, which shows the window or hides
        # it (shown already when the program started before the extension).
        shown = self.window_shown()
        self.probe("Click", ident, "2")
        self.assertTrue(wait_for(lambda: self.window_shown() != shown, 10),
                        self.s.log("quillmarsh")[-2000:])
        # The menu's Show/Hide item follows the window; the panel rebuilds the menu for it, and
        # a menu opened during that rebuild closes again.
        time.sleep(1)
        # A click opens the menu; choosing Profiles opens its submenu, which stays open and
        # lists the profiles.
        self.probe("Click", ident, "1")
        self.assertTrue(wait_for(lambda: (self.probe("Menu", ident) or {}).get("open"), 5))
        self.probe("OpenSubmenu", ident, "Profiles")
        self.assertTrue(wait_for(lambda: self.submenu_or_none(ident)["open"], 5))
        time.sleep(1)
        sub = self.submenu(ident)
        self.assertTrue(sub["open"], "the Profiles submenu closed again")
        self.assertTrue({"default", "work"} <= {i["label"] for i in sub["items"]}, sub)
        self.probe("Activate", ident, "Exit")
        self.assertTrue(wait_for(lambda: program.poll() is not None, 20),
                        self.s.log("quillmarsh")[-2000:])
        self.assertEqual(program.returncode, 0)

    def test_started_after_the_panel(self):
        self.start_shell(with_appindicator=True)
        self.assertTrue(wait_for(lambda: self.s.has_owner("org.kde.StatusNotifierWatcher"), 20))
        time.sleep(2)  # the shell settles after taking the watcher's name
        program = self.start_program()
        ident = self.has_icon_within_5_s()
        self.work_the_icon(program, ident)

    def test_started_before_the_extension_is_enabled(self):
        self.start_shell(with_appindicator=False)
        program = self.start_program()
        # No tray: the window shows.
        self.assertTrue(wait_for(self.window_shown, 40), self.s.log("quillmarsh")[-2000:])
        self.enable_appindicator()
        self.assertTrue(wait_for(lambda: self.s.has_owner("org.kde.StatusNotifierWatcher"), 20),
                        self.s.log("shell")[-2000:])
        ident = self.has_icon_within_5_s()
        self.work_the_icon(program, ident)


def run_unprivileged():
    """sway will not run as root: the whole test again as an unprivileged user, from copies of
    the test and the program in a directory that user may read (the tree may be root's own)."""
    copy = tempfile.mkdtemp(prefix="qm-panels-")
    try:
        os.chmod(copy, 0o755)
        shutil.copy(os.path.abspath(__file__), copy)
        shutil.copytree(os.path.join(HERE, GnomeShell.PROBE),
                        os.path.join(copy, GnomeShell.PROBE))
        program = shutil.copy(os.path.abspath(sys.argv[1]), copy)
        for root, dirs, files in os.walk(copy):
            for name in dirs + files:
                os.chmod(os.path.join(root, name), 0o755)
        r = subprocess.run(["setpriv", "--reuid=%d" % UNPRIVILEGED, "--regid=%d" % UNPRIVILEGED,
                            "--clear-groups", "--", sys.executable,
                            os.path.join(copy, os.path.basename(__file__)), program,
                            *sys.argv[2:]])
        return r.returncode
    finally:
        shutil.rmtree(copy, ignore_errors=True)


if __name__ == "__main__":
    if os.geteuid() == 0:
        sys.exit(run_unprivileged())
    if not (shutil.which("sway") or shutil.which("gnome-shell")):
        print("no panel is installed")
        sys.exit(77)
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
