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

    def focused_window(self):
        """The title of the window with the keyboard focus."""
        out = self.run(["xdotool", "getwindowfocus", "getwindowname"])
        return out.strip() if out else None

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
        tray = self.start(["tint2", "-c", path], "tint2")
        if not wait_for(lambda: "systray started" in self.log("tint2"), 30):
            raise RuntimeError("tint2 did not start its tray: " + self.log("tint2"))
        return tray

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

WATCHER_XML = """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/>
   <arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
 <interface name="org.freedesktop.DBus.Introspectable">
  <method name="Introspect"><arg type="s" direction="out"/></method>
 </interface>
</node>"""


def serve_watcher(address):
    """Runs the watcher on the bus until killed: a process of its own, so that it answers the
    program at once, also while the test waits for an answer of the program."""
    import dbus
    import dbus.mainloop.glib
    import dbus.service
    from gi.repository import GLib
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    items = []

    class Service(dbus.service.Object):
        # Qt reads the properties through introspection: they are listed there.
        @dbus.service.method("org.freedesktop.DBus.Introspectable", out_signature="s")
        def Introspect(self):
            return WATCHER_XML

        @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s",
                             sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender=None):
            # A service name, or an object path on the caller's connection.
            items.append(sender + service if service.startswith("/") else service)

        @dbus.service.method("org.kde.StatusNotifierWatcher", in_signature="s")
        def RegisterStatusNotifierHost(self, service):
            pass

        @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss",
                             out_signature="v")
        def Get(self, interface, name):
            return self.GetAll(interface)[name]

        @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="s",
                             out_signature="a{sv}")
        def GetAll(self, interface):
            return {"RegisteredStatusNotifierItems": dbus.Array(items, signature="s"),
                    "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                    "ProtocolVersion": dbus.Int32(0)}

    service = Service(bus, "/StatusNotifierWatcher")
    name = dbus.service.BusName("org.kde.StatusNotifierWatcher", bus)
    print("serving", flush=True)
    GLib.MainLoop().run()
    del service, name


def serve_notifications(address, log_path):
    """A notification service that writes down each Notify, one JSON line each."""
    import json
    import dbus
    import dbus.mainloop.glib
    import dbus.service
    from gi.repository import GLib
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    counter = [0]

    class Service(dbus.service.Object):
        @dbus.service.method("org.freedesktop.Notifications", out_signature="as")
        def GetCapabilities(self):
            return ["body"]

        @dbus.service.method("org.freedesktop.Notifications", out_signature="ssss")
        def GetServerInformation(self):
            return ("test", "quillmarsh", "1", "1.2")

        @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i",
                             out_signature="u")
        def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
            if replaces:
                ident = replaces
            else:
                counter[0] += 1
                ident = counter[0]
            with open(log_path, "a") as f:
                f.write(json.dumps({"id": int(ident), "replaces": int(replaces),
                                    "icon": str(icon), "summary": str(summary),
                                    "body": str(body), "app": str(app)}) + "\n")
            return dbus.UInt32(ident)

        @dbus.service.method("org.freedesktop.Notifications", in_signature="u")
        def CloseNotification(self, ident):
            pass

    service = Service(bus, "/org/freedesktop/Notifications")
    name = dbus.service.BusName("org.freedesktop.Notifications", bus)
    print("serving", flush=True)
    GLib.MainLoop().run()
    del service, name


class Watcher:
    """The test's view of the panel: the items its watcher has, read over the bus."""

    def __init__(self, desk):
        import dbus
        self.bus = dbus.bus.BusConnection(desk.bus)
        self.desk = desk
        self.proc = desk.start(
            [sys.executable, os.path.abspath(__file__), "--serve-watcher", desk.bus], "watcher")
        if not wait_for(lambda: "serving" in desk.log("watcher")):
            raise RuntimeError("the watcher did not start: " + desk.log("watcher"))
        self.items = []

    def stop(self):
        """The panel goes away: its watcher leaves the bus."""
        self.proc.terminate()
        self.proc.wait(5)
        import dbus
        names = lambda: self.bus.list_names()  # noqa: E731
        wait_for(lambda: dbus.String("org.kde.StatusNotifierWatcher") not in names())

    def registered_quietly(self):
        try:
            return self.registered()
        except Exception:
            return []

    def registered(self):
        watcher = self.bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                      introspect=False)
        self.items = [str(i) for i in watcher.Get(
            "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
            dbus_interface="org.freedesktop.DBus.Properties")]
        return self.items

    def _address(self):
        item = self.items[-1]
        if "/" in item:
            return item[:item.index("/")], item[item.index("/"):]
        return item, "/StatusNotifierItem"

    def item(self):
        return self.bus.get_object(*self._address(), introspect=False)

    def properties(self):
        return self.item().GetAll("org.kde.StatusNotifierItem",
                                  dbus_interface="org.freedesktop.DBus.Properties")

    def menu(self):
        return self.bus.get_object(self._address()[0], str(self.properties()["Menu"]),
                                   introspect=False)

    def menu_layout(self):
        """The menu as (id, label or "-", [children]) entries, top level first."""
        import dbus
        _, root = self.menu().GetLayout(0, -1, dbus.Array([], signature="s"),
                                        dbus_interface="com.canonical.dbusmenu")

        def shown(node):
            return bool(node[1].get("visible", True))

        def entry(node):
            ident, props, children = node
            label = "-" if props.get("type") == "separator" else str(props.get("label", ""))
            return (int(ident), label, [entry(c) for c in children if shown(c)])
        self.last_root = root
        # What the panel shows: a hidden item ("Reconnect now" outside a retry delay) is not.
        return [entry(c) for c in root[2] if shown(c)]

    def separators_in(self, label):
        """The positions of the separators in a submenu."""
        self.menu_layout()
        for node in self.last_root[2]:
            if str(node[1].get("label", "")).replace("_", "") == label:
                return [i for i, child in enumerate(node[2])
                        if child[1].get("type") == "separator"]
        raise AssertionError("no submenu " + label)

    def submenu(self, label):
        """The (id, label) entries of a submenu."""
        for _, text, children in self.menu_layout():
            if text.replace("_", "") == label:
                return [(ident, child) for ident, child, _ in children]
        raise AssertionError("no submenu " + label)

    def open_submenu_as_gnome_does(self, label):
        """What GNOME's AppIndicator extension does as it opens a submenu: the event "opened",
        then AboutToShow, on the submenu's id."""
        import dbus
        for ident, text, _ in self.menu_layout():
            if text.replace("_", "") == label:
                self.menu().Event(ident, "opened", dbus.Int32(0, variant_level=1),
                                  dbus.UInt32(0), dbus_interface="com.canonical.dbusmenu")
                self.menu().AboutToShow(ident, dbus_interface="com.canonical.dbusmenu")
                return
        raise AssertionError("no menu item " + label)

    def open_submenu(self, label):
        """What a panel does before it shows a submenu: AboutToShow on its id."""
        for ident, text, _ in self.menu_layout():
            if text.replace("_", "") == label:
                self.menu().AboutToShow(ident, dbus_interface="com.canonical.dbusmenu")
                return
        raise AssertionError("no menu item " + label)

    def click_menu(self, label):
        import dbus
        for ident, text, _ in self.menu_layout():
            if text.replace("_", "") == label:
                self.menu().Event(ident, "clicked", dbus.Int32(0, variant_level=1),
                                  dbus.UInt32(0), dbus_interface="com.canonical.dbusmenu")
                return
        raise AssertionError("no menu item " + label)

    def click_submenu(self, label, child_label):
        import dbus
        for ident, text in self.submenu(label):
            if text.replace("_", "") == child_label:
                self.menu().Event(ident, "clicked", dbus.Int32(0, variant_level=1),
                                  dbus.UInt32(0), dbus_interface="com.canonical.dbusmenu")
                return
        raise AssertionError("no menu item %s in %s" % (child_label, label))

    def activate(self):
        self.item().Activate(0, 0, dbus_interface="org.kde.StatusNotifierItem")

    def picture(self):
        props = self.properties()
        pixmaps = props.get("IconPixmap", [])
        if pixmaps:
            w, h, data = max(pixmaps, key=lambda p: p[0])
            return (int(w), int(h), bytes(bytearray(data)))
        return str(props.get("IconName", ""))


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


FAKE_PLINK = """#!/bin/sh
# A client that logs in at once and then stays quiet: the session turns stable after its ten
# quiet polls.
echo "Access granted" >&2
exec sleep 120
"""


class XEmbedTray(unittest.TestCase):
    def setUp(self):
        self.desk = Desktop()
        self.addCleanup(self.desk.close)
        self.tray = self.desk.start_xembed_tray()
        self.desk.write_settings(CONFIGURED)
        self.program = self.desk.start_program()
        self.assertTrue(wait_for(self.desk.embedded_icons), self.desk.log("quillmarsh"))

    def click_icon(self):
        m = re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)",
                      self.desk.embedded_icons()[0])
        w, h, x, y = (int(v) for v in m.groups())
        self.desk.run(["xdotool", "mousemove", str(x + w // 2), str(y + h // 2)])
        self.desk.run(["xdotool", "click", "1"])

    def test_the_tray_going_shows_the_window_and_a_tray_that_comes_takes_the_icon(self):
        self.assertIsNone(self.desk.visible_window())
        # Ended in order, then killed: either way the window comes up so the program stays
        # reachable, and a tray started later holds the icon again.
        for end in (lambda p: p.terminate(), lambda p: p.kill()):
            end(self.tray)
            self.tray.wait(10)
            self.assertTrue(wait_for(self.desk.visible_window, 5), self.desk.log("quillmarsh"))
            self.tray = self.desk.start_xembed_tray()
            self.assertTrue(wait_for(self.desk.embedded_icons, 5), self.desk.log("quillmarsh"))
            time.sleep(0.5)
            self.click_icon()
            self.assertTrue(wait_for(lambda: not self.desk.visible_window()))
        self.assertIsNone(self.program.poll())

    def test_a_click_toggles_the_window_and_a_double_click_toggles_it_once(self):
        self.click_icon()
        self.assertTrue(wait_for(self.desk.visible_window), self.desk.log("quillmarsh"))
        time.sleep(1)
        # The tray reports a click and then a double click: one gesture, one toggle.
        self.desk.run(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"])
        self.assertTrue(wait_for(lambda: not self.desk.visible_window()))
        time.sleep(1)
        self.assertIsNone(self.desk.visible_window())


class StatusNotifierPanel(unittest.TestCase):
    def setUp(self):
        self.desk = Desktop()
        self.addCleanup(self.desk.close)
        self.watcher = Watcher(self.desk)
        plink = os.path.join(self.desk.dir, "fake-plink")
        with open(plink, "w") as f:
            f.write(FAKE_PLINK)
        os.chmod(plink, 0o755)
        self.desk.write_settings(CONFIGURED + "Executable=%s\nConfirmClose=0\n"
                                 "EnableLoopPing=0\nEnableEchoPing=0\nAutoStart=0\n" % plink)
        self.program = self.desk.start_program()
        self.assertTrue(wait_for(self.watcher.registered), self.desk.log("quillmarsh"))
        self.assertTrue(wait_for(self.props_ok), self.desk.log("quillmarsh"))

    def props_ok(self):
        try:
            return "Menu" in self.watcher.properties()
        except Exception:
            return False

    def test_item_with_menu_tooltip_and_the_three_pictures(self):
        self.assertIsNone(self.desk.visible_window(), "a tray runs: the window starts hidden")
        menu = self.watcher.menu_layout()
        self.assertEqual([label.replace("_", "") for _, label, _ in menu],
                         ["Show", "Connect", "Profiles", "-", "About", "Exit"])
        tooltip = self.watcher.properties()["ToolTip"]
        self.assertIn("Quillmarsh", (str(tooltip[2]), str(tooltip[3])))
        idle = self.watcher.picture()
        self.watcher.click_menu("Connect")
        busy = wait_for(lambda: self.watcher.picture() != idle and self.watcher.picture())
        self.assertTrue(busy, self.desk.log("quillmarsh"))
        # No password is stored: the prompt comes up in front, with the keyboard, although the
        # main window is hidden.
        self.assertTrue(wait_for(lambda: self.desk.visible_window("Quillmarsh - Password Needed")))
        self.assertTrue(wait_for(lambda: self.desk.focused_window() ==
                                 "Quillmarsh - Password Needed"), self.desk.focused_window())
        self.desk.run(["xdotool", "type", "--delay", "20", "secret"])
        self.desk.run(["xdotool", "key", "Return"])
        connected = wait_for(
            lambda: self.watcher.picture() not in (idle, busy) and self.watcher.picture(), 40)
        self.assertTrue(connected, self.desk.log("quillmarsh"))
        tooltip = self.watcher.properties()["ToolTip"]
        self.assertIn("127.0.0.1", str(tooltip[2]) + str(tooltip[3]))
        self.watcher.click_menu("Disconnect")
        self.assertTrue(wait_for(lambda: self.watcher.picture() == idle, 20))

    def test_a_single_click_shows_and_hides_the_window(self):
        self.watcher.activate()
        self.assertTrue(wait_for(self.desk.visible_window), self.desk.log("quillmarsh"))
        self.assertEqual(self.watcher.menu_layout()[0][1], "Hide")
        time.sleep(1)
        self.watcher.activate()
        self.assertTrue(wait_for(lambda: not self.desk.visible_window()))
        self.assertEqual(self.watcher.menu_layout()[0][1], "Show")

    def test_the_profiles_submenu_lists_the_profiles_when_the_panel_opens_it(self):
        self.desk.write_settings("[Connection]\nHost=elsewhere\n", profile="-")
        self.desk.write_settings("[Connection]\nHost=elsewhere\n", profile="work")
        self.watcher.open_submenu("Profiles")

        def entries():
            for _, label, children in self.watcher.menu_layout():
                if label.replace("_", "") == "Profiles":
                    return [text for _, text, _ in children]
        self.assertTrue(wait_for(lambda: entries() == ["Create Profile",
                                                       "Import from SSH config...", "-", "-",
                                                       "default", "work"]), entries())
        # The profile "-" is an entry; the design's separator is the only one.
        self.assertEqual(self.watcher.separators_in("Profiles"), [2])

    def test_the_menu_holds_still_while_a_submenu_opens(self):
        monitor_log = os.path.join(self.desk.dir, "monitor.out")
        self.desk.start(["dbus-monitor", "--address", self.desk.bus,
                         "type='signal',interface='com.canonical.dbusmenu'"], "monitor")
        self.assertTrue(wait_for(lambda: "NameAcquired" in self.desk.log("monitor")),
                        self.desk.log("monitor"))
        updates = lambda: self.desk.log("monitor").count("member=LayoutUpdated")  # noqa: E731
        # The panel's first reading has the profiles already.
        first = self.watcher.submenu("Profiles")
        self.assertIn("default", [label for _, label in first])
        before = updates()
        # Nothing changed: opening it, again and again, tells the panel of nothing, and every
        # entry keeps its id.
        for _ in range(4):
            self.watcher.open_submenu_as_gnome_does("Profiles")
        time.sleep(0.5)
        self.assertEqual(updates(), before, self.desk.log("monitor"))
        self.assertEqual(self.watcher.submenu("Profiles"), first)
        # A new profile: one update, the earlier entries keep their ids, the new one is listed.
        self.desk.write_settings("[Connection]\nHost=elsewhere\n", profile="zeta")
        self.watcher.open_submenu_as_gnome_does("Profiles")
        time.sleep(0.5)
        self.assertEqual(updates(), before + 1, self.desk.log("monitor"))
        now = self.watcher.submenu("Profiles")
        self.assertEqual(now[:len(first)], first)
        self.assertEqual(now[len(first):], [(now[-1][0], "zeta")])
        self.assertNotIn(now[-1][0], [ident for ident, _ in first])
        # The item's own captions change in place: Show becomes Hide without a layout update.
        self.watcher.activate()
        self.assertTrue(wait_for(lambda: self.watcher.menu_layout()[0][1] == "Hide"))
        time.sleep(0.5)
        self.assertEqual(updates(), before + 1, self.desk.log("monitor"))
        self.assertIn("member=ItemsPropertiesUpdated", self.desk.log("monitor"))

    def test_exit_from_the_menu_ends_the_program(self):
        self.watcher.click_menu("Exit")
        self.assertTrue(wait_for(lambda: self.program.poll() is not None, 20),
                        self.desk.log("quillmarsh"))
        self.assertEqual(self.program.returncode, 0)


class GermanPanel(unittest.TestCase):
    """The shipped German file chosen: the panel's menu, its submenu and tooltip are German."""

    def setUp(self):
        self.desk = Desktop()
        self.addCleanup(self.desk.close)
        self.watcher = Watcher(self.desk)
        lang = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "lang")
        shutil.copy(os.path.join(lang, "deutsch.lng"), self.desk.app_dir)
        with open(os.path.join(self.desk.app_dir, "quillmarsh_lng.ini"), "w") as f:
            f.write("[Language]\nLanguage=deutsch.lng\n")
        plink = os.path.join(self.desk.dir, "fake-plink")
        with open(plink, "w") as f:
            f.write(FAKE_PLINK)
        os.chmod(plink, 0o755)
        self.desk.write_settings(CONFIGURED + "Executable=%s\nConfirmClose=0\n"
                                 "EnableLoopPing=0\nEnableEchoPing=0\nAutoStart=0\n" % plink)
        self.program = self.desk.start_program()
        self.assertTrue(wait_for(self.watcher.registered), self.desk.log("quillmarsh"))
        self.assertTrue(wait_for(lambda: StatusNotifierPanel.props_ok(self)),
                        self.desk.log("quillmarsh"))

    def test_the_menu_and_its_submenu_are_german(self):
        self.watcher.open_submenu("Profile")

        def labels():
            return [(label.replace("_", ""), [t.replace("_", "") for _, t, _ in children])
                    for _, label, children in self.watcher.menu_layout()]
        expected = [("Anzeigen", []), ("Verbinden", []),
                    ("Profile", ["Profil erstellen", "Aus SSH-Konfiguration importieren...", "-",
                                 "default"]),
                    ("-", []), ("Über", []), ("Beenden", [])]
        self.assertTrue(wait_for(lambda: labels() == expected), labels())
        self.watcher.activate()
        self.assertTrue(wait_for(self.desk.visible_window), self.desk.log("quillmarsh"))
        self.assertTrue(wait_for(lambda: self.watcher.menu_layout()[0][1] == "Verbergen"),
                        self.watcher.menu_layout())
        # No password stored: the question comes in German; the tooltip then names the server
        # in German too.
        self.watcher.click_menu("Verbinden")
        self.assertTrue(wait_for(lambda: self.desk.visible_window(
            "Quillmarsh - Passwort benötigt")), self.desk.log("quillmarsh"))
        self.desk.run(["xdotool", "type", "--delay", "20", "secret"])
        self.desk.run(["xdotool", "key", "Return"])

        def tooltip():
            t = self.watcher.properties()["ToolTip"]
            return str(t[2]) + " " + str(t[3])
        self.assertTrue(wait_for(lambda: re.search(r"(Verbinde|Verbunden) mit \S*127\.0\.0\.1",
                                                   tooltip())), tooltip())
        self.assertTrue(wait_for(lambda: self.watcher.menu_layout()[1][1].replace("_", "") ==
                                 "Trennen"), self.watcher.menu_layout())
        self.watcher.click_menu("Beenden")
        self.assertTrue(wait_for(lambda: self.program.poll() is not None, 20),
                        self.desk.log("quillmarsh"))


def mapped_toplevel(log, title="Quillmarsh"):
    """Whether a Wayland client's own protocol log (WAYLAND_DEBUG=client) shows a toplevel with
    this title, its first configure acknowledged, and a buffer attached after that."""
    titled = acked = False
    for line in log.splitlines():
        if re.search(r"xdg_toplevel@\d+\.set_title\(\"%s\"\)" % re.escape(title), line):
            titled = True
        elif re.search(r"xdg_surface@\d+\.ack_configure", line):
            acked = True
        elif acked and titled and re.search(r"wl_surface@\d+\.attach\(wl_buffer@", line):
            return True
    return False


@unittest.skipUnless(shutil.which("weston"), "weston is not installed")
class WaylandPanel(unittest.TestCase):
    """A Wayland compositor (weston, headless) with a StatusNotifierItem panel on the session
    bus: the program is a native Wayland client there, not an X one."""

    def setUp(self):
        self.desk = Desktop()
        self.addCleanup(self.desk.close)
        self.runtime = os.path.join(self.desk.dir, "run")
        os.mkdir(self.runtime, 0o700)
        self.desk.start(["weston", "--backend=headless-backend.so", "--socket=qm-wayland",
                         "--idle-time=0", "--no-config"], "weston", XDG_RUNTIME_DIR=self.runtime)
        socket = os.path.join(self.runtime, "qm-wayland")
        self.assertTrue(wait_for(lambda: os.path.exists(socket)), self.desk.log("weston"))
        self.watcher = Watcher(self.desk)
        plink = os.path.join(self.desk.dir, "fake-plink")
        with open(plink, "w") as f:
            f.write(FAKE_PLINK)
        os.chmod(plink, 0o755)
        self.desk.write_settings(CONFIGURED + "Executable=%s\nConfirmClose=0\n"
                                 "EnableLoopPing=0\nEnableEchoPing=0\nAutoStart=0\n" % plink)
        # No X server for this one: DISPLAY is left out.
        env = self.desk.env(QT_QPA_PLATFORM="wayland", WAYLAND_DISPLAY="qm-wayland",
                            XDG_RUNTIME_DIR=self.runtime, WAYLAND_DEBUG="client")
        del env["DISPLAY"]
        out = open(os.path.join(self.desk.dir, "quillmarsh.out"), "w")
        self.program = subprocess.Popen([PROGRAM], env=env, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        self.desk.procs.append(self.program)

    def test_the_item_registers_and_a_click_maps_the_window(self):
        log = lambda: self.desk.log("quillmarsh")  # noqa: E731
        self.assertTrue(wait_for(self.watcher.registered), log())
        self.assertTrue(wait_for(lambda: "Menu" in self.watcher.properties()), log())
        self.assertEqual([label.replace("_", "") for _, label, _ in self.watcher.menu_layout()],
                         ["Show", "Connect", "Profiles", "-", "About", "Exit"])
        self.assertIn("wl_display@1.get_registry", log(), "not a Wayland client")
        self.assertFalse(mapped_toplevel(log()), "a panel runs: the window starts hidden")
        self.watcher.activate()
        self.assertTrue(wait_for(lambda: mapped_toplevel(log())), log()[-3000:])
        self.assertEqual(self.watcher.menu_layout()[0][1].replace("_", ""), "Hide")
        self.watcher.click_menu("Exit")
        self.assertTrue(wait_for(lambda: self.program.poll() is not None, 20), log()[-3000:])
        self.assertEqual(self.program.returncode, 0)


def quiet_settings(desk):
    plink = os.path.join(desk.dir, "fake-plink")
    with open(plink, "w") as f:
        f.write(FAKE_PLINK)
    os.chmod(plink, 0o755)
    return CONFIGURED + ("Executable=%s\nConfirmClose=0\nEnableLoopPing=0\nEnableEchoPing=0\n"
                         "AutoStart=0\n" % plink)


class TrayComesAndGoes(unittest.TestCase):
    """The panel starts after the program, goes away and comes back: each watcher that comes
    gets the icon within 5 s, and while none runs the window is shown."""

    def setUp(self):
        self.desk = Desktop()
        self.addCleanup(self.desk.close)
        self.desk.write_settings(quiet_settings(self.desk))

    def registers_within_5_s(self, watcher):
        start = time.monotonic()
        self.assertTrue(wait_for(watcher.registered_quietly, 5), self.desk.log("quillmarsh"))
        self.assertLess(time.monotonic() - start, 5.0)
        self.assertTrue(wait_for(lambda: "Menu" in watcher.properties(), 5))

    def test_on_x11(self):
        program = self.desk.start_program()
        # No tray: the window shows.
        self.assertTrue(wait_for(self.desk.visible_window, 10), self.desk.log("quillmarsh"))
        watcher = Watcher(self.desk)
        self.registers_within_5_s(watcher)
        self.assertEqual(len(watcher.registered()), 1, "one item, not Qt's own as well")
        watcher.activate()
        self.assertTrue(wait_for(lambda: not self.desk.visible_window()))
        # The panel goes: the hidden window comes back, so that the program stays reachable.
        watcher.stop()
        self.assertTrue(wait_for(self.desk.visible_window, 5), self.desk.log("quillmarsh"))
        again = Watcher(self.desk)
        self.registers_within_5_s(again)
        self.assertEqual(len(again.registered()), 1)
        self.assertIsNone(program.poll())

    @unittest.skipUnless(shutil.which("weston"), "weston is not installed")
    def test_on_wayland(self):
        runtime = os.path.join(self.desk.dir, "run")
        os.mkdir(runtime, 0o700)
        self.desk.start(["weston", "--backend=headless-backend.so", "--socket=qm-wayland",
                         "--idle-time=0", "--no-config"], "weston", XDG_RUNTIME_DIR=runtime)
        self.assertTrue(wait_for(lambda: os.path.exists(os.path.join(runtime, "qm-wayland"))))
        env = self.desk.env(QT_QPA_PLATFORM="wayland", WAYLAND_DISPLAY="qm-wayland",
                            XDG_RUNTIME_DIR=runtime, WAYLAND_DEBUG="client")
        del env["DISPLAY"]
        out = open(os.path.join(self.desk.dir, "quillmarsh.out"), "w")
        program = subprocess.Popen([PROGRAM], env=env, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        self.desk.procs.append(program)
        log = lambda: self.desk.log("quillmarsh")  # noqa: E731
        self.assertTrue(wait_for(lambda: mapped_toplevel(log()), 10), log()[-3000:])
        watcher = Watcher(self.desk)
        self.registers_within_5_s(watcher)
        watcher.stop()
        again = Watcher(self.desk)
        self.registers_within_5_s(again)
        self.assertNotIn("systemTrayWindowChanged", log())
        again.click_menu("Exit")
        self.assertTrue(wait_for(lambda: program.poll() is not None, 20), log()[-3000:])
        self.assertEqual(program.returncode, 0)


class SecondStart(unittest.TestCase):
    """A second start on the profile of a running tray program shows that program's window and
    ends at once; on another profile it hands the profile over and ends at once."""

    def setUp(self):
        self.desk = Desktop()
        self.addCleanup(self.desk.close)
        self.watcher = Watcher(self.desk)
        self.desk.write_settings(quiet_settings(self.desk))
        self.desk.write_settings(quiet_settings(self.desk), profile="work")

    def start_first(self, *args):
        program = self.desk.start_program(*args)
        self.assertTrue(wait_for(self.watcher.registered_quietly), self.desk.log("quillmarsh"))
        time.sleep(2.5)  # past the wait for a tray
        return program

    def test_the_running_window_comes_up_with_the_keyboard_and_the_second_exits_0(self):
        for args, title in (((), "Quillmarsh"), (("work",), "Quillmarsh - Profile: work")):
            with self.subTest(profile=args):
                first = self.start_first(*args)
                self.assertIsNone(self.desk.visible_window(title), "a tray runs: hidden")
                start = time.monotonic()
                second = self.desk.start([PROGRAM, *args], "second")
                second.wait(10)
                took = time.monotonic() - start
                self.assertEqual(second.returncode, 0, self.desk.log("second"))
                self.assertLess(took, 1.0)
                self.assertTrue(wait_for(lambda: self.desk.visible_window(title), 5))
                self.assertTrue(wait_for(lambda: self.desk.focused_window() == title, 5),
                                self.desk.focused_window())
                self.assertIsNone(first.poll())
                first.terminate()
                first.wait(10)
                self.watcher.items.clear()

    def test_another_profile_is_kept_by_the_running_program(self):
        first = self.start_first()
        start = time.monotonic()
        other = self.desk.start([PROGRAM, "work"], "second")
        other.wait(10)
        self.assertEqual(other.returncode, 0, self.desk.log("second"))
        self.assertLess(time.monotonic() - start, 1.0)

        def labels():
            return [label.replace("_", "") for _, label, _ in self.watcher.menu_layout()]
        # One item per kept profile with its state, then the switches for all, then the menu
        # of one program.
        self.assertTrue(wait_for(lambda: labels()[:2] == ["default: disconnected",
                                                          "work: disconnected"], 5), labels())
        self.assertEqual(labels()[2:], ["-", "Connect all", "Disconnect all", "-", "Show",
                                        "Connect", "Profiles", "-", "About", "Exit"])
        self.assertEqual([t.replace("_", "") for _, t in self.watcher.submenu("work: disconnected")],
                         ["Connect", "Show window", "Close this profile"])
        tooltip = self.watcher.properties()["ToolTip"]
        self.assertIn("default: disconnected\nwork: disconnected", str(tooltip[2]) + str(tooltip[3]))
        # A profile's own switch starts that profile only.
        self.watcher.click_submenu("work: disconnected", "Connect")
        # No password is stored: the menu says who waits, and the question names its profile.
        self.assertTrue(wait_for(lambda: "work: needs its password" in labels(), 10), labels())
        prompt = "Quillmarsh - Password Needed (profile work)"
        self.assertTrue(wait_for(lambda: self.desk.focused_window() == prompt),
                        self.desk.focused_window())
        self.desk.run(["xdotool", "type", "--delay", "20", "secret"])
        self.desk.run(["xdotool", "key", "Return"])
        self.assertTrue(wait_for(lambda: "work: connected" in labels(), 30), labels())
        self.assertIn("default: disconnected", labels())
        self.watcher.click_submenu("work: connected", "Show window")
        self.assertTrue(wait_for(lambda: self.desk.visible_window("Quillmarsh - Profile: work"),
                                 5), self.desk.log("quillmarsh"))
        # Closing it ends its session and gives the one-profile menu back.
        self.watcher.click_submenu("work: connected", "Close this profile")
        self.assertTrue(wait_for(lambda: labels() == ["Show", "Connect", "Profiles", "-",
                                                      "About", "Exit"], 10), labels())
        self.assertTrue(wait_for(lambda: not self.desk.visible_window("Quillmarsh - Profile: work"),
                                 5))
        self.assertIsNone(first.poll())
        self.watcher.click_menu("Exit")
        self.assertTrue(wait_for(lambda: first.poll() is not None, 20), self.desk.log("quillmarsh"))
        self.assertEqual(first.returncode, 0)

    def test_starts_at_the_same_moment_end_in_one_program_that_keeps_every_profile(self):
        # As the autostart entries of several profiles start them at login.
        self.desk.write_settings(quiet_settings(self.desk), profile="home")
        starts = [self.desk.start([PROGRAM, *args], "start%d" % i)
                  for i, args in enumerate(((), ("work",), ("home",)))]
        self.assertTrue(wait_for(lambda: sum(p.poll() is not None for p in starts) == 2, 20),
                        [self.desk.log("start%d" % i) for i in range(3)])
        ended = [p for p in starts if p.poll() is not None]
        self.assertEqual([p.returncode for p in ended], [0, 0],
                         [self.desk.log("start%d" % i) for i in range(3)])
        kept = next(p for p in starts if p.poll() is None)

        def labels():
            return [label.replace("_", "") for _, label, _ in self.watcher.menu_layout()]
        self.assertTrue(wait_for(lambda: len(self.watcher.registered_quietly()) == 1, 10))
        self.assertTrue(wait_for(lambda: sorted(labels()[:3]) == [
            "default: disconnected", "home: disconnected", "work: disconnected"], 10), labels())
        time.sleep(1)
        self.assertEqual(len(self.watcher.registered()), 1, self.watcher.items)
        self.watcher.click_menu("Exit")
        self.assertTrue(wait_for(lambda: kept.poll() is not None, 20))
        self.assertEqual(kept.returncode, 0)

    def test_a_call_on_the_bus_opens_only_a_profile_the_command_line_could_name(self):
        program = self.start_first()
        service = self.watcher.bus.get_object("org.quillmarsh.Quillmarsh",
                                              "/org/quillmarsh/Quillmarsh", introspect=False)

        def open_profile(name):
            return bool(service.Open(name, dbus_interface="org.quillmarsh.Quillmarsh"))
        outside = os.path.dirname(self.desk.app_dir.rstrip("/"))
        for name in ("../evil", "a/b", "..", "."):
            with self.subTest(name=name):
                self.assertFalse(open_profile(name))
        self.assertFalse([f for f in os.listdir(outside)
                          if "evil" in f or f.endswith(("quillmarsh.ini", "quillmarsh.lock"))])
        self.assertFalse(os.path.exists(os.path.join(self.desk.app_dir, "a")))
        # Upper case is the same profile, as on the command line: kept once, as "work".
        self.assertTrue(open_profile("WORK"))
        self.assertTrue(open_profile("work"))
        labels = lambda: [l.replace("_", "") for _, l, _ in self.watcher.menu_layout()]  # noqa
        self.assertTrue(wait_for(lambda: labels()[:2] == ["default: disconnected",
                                                          "work: disconnected"], 5), labels())
        self.assertNotIn("WORK: disconnected", labels())
        self.assertIsNone(program.poll())

    def test_without_a_session_bus_the_refusal_box_ends_on_each_stop_signal(self):
        self.start_first()
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                second = self.desk.start([PROGRAM], "second",
                                         DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent")
                self.assertTrue(wait_for(self.desk.visible_window, 10), self.desk.log("second"))
                self.assertIn("already running", self.desk.log("second"))
                second.send_signal(sig)
                self.assertTrue(wait_for(lambda: second.poll() is not None, 3),
                                "the box outlived %s" % sig.name)
                self.assertTrue(wait_for(lambda: not self.desk.visible_window(), 3))


class StopSignals(unittest.TestCase):
    """A stop signal while the password question is open (a session started at start-up with
    no password stored) ends the program, every time: the close waits for the worker, which
    waits for its last step on the main thread. Offscreen, where no window system's events
    come between the two."""

    def test_each_stop_signal_with_the_question_open_ends_the_program(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT) * 3:
            with self.subTest(signal=sig.name):
                desk = Desktop()
                self.addCleanup(desk.close)
                plink = os.path.join(desk.dir, "fake-plink")
                with open(plink, "w") as f:
                    f.write(FAKE_PLINK)
                os.chmod(plink, 0o755)
                desk.write_settings(CONFIGURED + "Executable=%s\nConfirmClose=0\nAutoStart=1\n"
                                    "EnableLoopPing=0\nEnableEchoPing=0\n" % plink)
                program = desk.start([PROGRAM], "quillmarsh", QT_QPA_PLATFORM="offscreen")
                # The question is open once it has asked to come to the front (which the
                # offscreen platform answers with a warning on standard error).
                self.assertTrue(wait_for(lambda: "raise()" in desk.log("quillmarsh")),
                                desk.log("quillmarsh"))
                time.sleep(1)
                program.send_signal(sig)
                self.assertTrue(wait_for(lambda: program.poll() is not None, 10),
                                "still running 10 s after %s" % sig.name)
                self.assertEqual(program.returncode, 0)
                desk.close()


REFUSING_PLINK = """#!/bin/sh
# A client whose server refuses, and which then reports its end at once.
echo "FATAL ERROR: Network error: Connection refused"
echo "FATAL ERROR: SSH connection was terminated unexpectedly"
sleep 2
exit 1
"""


class Notifications(unittest.TestCase):
    """A refused connection that ends the session reaches the desktop's notification service
    once, with the error icon and the cause in the user's words."""

    def setUp(self):
        self.desk = Desktop()
        self.addCleanup(self.desk.close)
        self.received = os.path.join(self.desk.dir, "notifications.jsonl")
        self.desk.start([sys.executable, os.path.abspath(__file__), "--serve-notifications",
                         self.desk.bus, self.received], "notifications")
        self.assertTrue(wait_for(lambda: "serving" in self.desk.log("notifications")))
        plink = os.path.join(self.desk.dir, "fake-plink")
        with open(plink, "w") as f:
            f.write(REFUSING_PLINK)
        os.chmod(plink, 0o755)
        self.desk.write_settings(CONFIGURED + "Executable=%s\nConfirmClose=0\nPassword=\n"
                                 "EnableLoopPing=0\nEnableEchoPing=0\nAutoStart=1\n"
                                 "UseKeyfile=1\nUseBlankPhrase=1\nReconnectOnFailure=0\n"
                                 % plink)

    def notifications(self):
        import json
        try:
            with open(self.received) as f:
                return [json.loads(line) for line in f]
        except OSError:
            return []

    def check(self):
        self.desk.start_program()
        self.assertTrue(wait_for(lambda: len(self.notifications()) >= 1, 30),
                        "%s\n%s" % (self.notifications(), self.desk.log("quillmarsh")))
        # The session gives up (no reconnection): one notification, with the cause and what
        # to do in the user's words, not plink's lines one by one.
        time.sleep(3)
        self.assertEqual(len(self.notifications()), 1, self.notifications())
        only = self.notifications()[0]
        self.assertIn("Nothing answers on 127.0.0.1:", only["body"])
        self.assertIn("is the SSH server running there", only["body"])
        self.assertEqual(only["icon"], "dialog-error")
        self.assertIsNone(self.desk.visible_window("Error"), "a box besides the balloon")

    def test_under_an_xembed_tray(self):
        self.desk.start_xembed_tray()
        self.check()

    def test_without_a_tray(self):
        self.check()

    def test_under_a_status_notifier_panel(self):
        Watcher(self.desk)
        self.check()


if __name__ == "__main__":
    if sys.argv[1] == "--serve-watcher":
        serve_watcher(sys.argv[2])
        sys.exit(0)
    if sys.argv[1] == "--serve-notifications":
        serve_notifications(sys.argv[2], sys.argv[3])
        sys.exit(0)
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
