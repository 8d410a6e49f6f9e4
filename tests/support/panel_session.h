// A desktop session of the test's own for the tray program: a private session bus with a
// StatusNotifierItem watcher and a notification service on it (the ones the desktop tests
// serve, from tests/desktop/desktop_kinds_test.py), and what a panel does with the item: read
// its menu and tooltip over the bus and click its entries.
#pragma once
#include <signal.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/spawn.h"

namespace qm::test {

struct PanelSession {
  // One entry of the item's menu as the panel shows it: '_' mnemonics taken out, separators
  // as "-", hidden entries left out.
  struct Entry {
    std::string label;
    std::vector<std::string> children;
  };
  struct Notification {
    std::string summary, body;
  };

  TempDir dir;
  std::string address = "unix:path=" + dir.path() + "session_bus";
  std::string notifications_path = dir.path() + "notifications.jsonl";
  Started bus, watcher, notifications;

  // Empty when everything runs; else what did not start.
  std::string Start() {
    // No service directories: nothing of the machine's desktop is started on this bus.
    dir.Write("bus.conf", "<busconfig><type>session</type><listen>" + address +
                              "</listen><policy context=\"default\"><allow send_destination=\"*\" "
                              "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                              "</policy></busconfig>\n");
    bus.pid =
        Spawn({"/usr/bin/dbus-daemon", "--config-file=" + dir.path() + "bus.conf", "--nofork"},
              dir.path() + "bus.out", dir.path() + "bus.err", {});
    if (bus.pid <= 0 ||
        !WaitUntil([&] { return std::filesystem::exists(dir.path() + "session_bus"); }, 10000))
      return "dbus-daemon: " + Slurp(dir.path() + "bus.err");
    const std::string serve = std::string(QM_SOURCE_DIR) + "/tests/desktop/desktop_kinds_test.py";
    watcher.pid = Spawn({"/usr/bin/python3", serve, "--serve-watcher", address},
                        dir.path() + "watcher.out", dir.path() + "watcher.err", {});
    notifications.pid =
        Spawn({"/usr/bin/python3", serve, "--serve-notifications", address, notifications_path},
              dir.path() + "notifications.out", dir.path() + "notifications.err", {});
    for (const char* name : {"watcher", "notifications"})
      if (!WaitUntil([&] { return Has(Slurp(dir.path() + name + ".out"), "serving"); }, 15000))
        return std::string(name) + ": " + Slurp(dir.path() + name + ".err");
    return "";
  }
  std::vector<std::string> Env() const { return {"DBUS_SESSION_BUS_ADDRESS=" + address}; }

  // Runs a Python snippet with the bus `bus`, `args` from sys.argv[2] on, and `with_item`
  // the watcher's last item: `props` (its properties), `menu` (its menu object) and the
  // helpers below; its output, or nothing when it failed (also while no item is registered).
  std::optional<std::string> Python(const std::string& body, const std::vector<std::string>& args,
                                    bool with_item = true) {
    const std::string item =
        "w = bus.get_object('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher',"
        " introspect=False)\n"
        "items = [str(i) for i in w.Get('org.kde.StatusNotifierWatcher',"
        " 'RegisteredStatusNotifierItems', dbus_interface='org.freedesktop.DBus.Properties')]\n"
        "item = items[-1]\n"
        "name, path = (item[:item.index('/')], item[item.index('/'):]) if '/' in item"
        " else (item, '/StatusNotifierItem')\n"
        "props = bus.get_object(name, path, introspect=False).GetAll("
        "'org.kde.StatusNotifierItem', dbus_interface='org.freedesktop.DBus.Properties')\n"
        "menu = bus.get_object(name, str(props['Menu']), introspect=False)\n"
        "def layout():\n"
        "    _, root = menu.GetLayout(0, -1, dbus.Array([], signature='s'),"
        " dbus_interface='com.canonical.dbusmenu')\n"
        "    return [n for n in root[2] if bool(n[1].get('visible', True))]\n"
        "def label(n):\n"
        "    if n[1].get('type') == 'separator': return '-'\n"
        "    return str(n[1].get('label', '')).replace('_', '')\n"
        "def click(ident):\n"
        "    menu.Event(ident, 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(0),"
        " dbus_interface='com.canonical.dbusmenu')\n";
    const std::string code = "import sys, dbus\nbus = dbus.bus.BusConnection(sys.argv[1])\n" +
                             (with_item ? item : std::string()) + body;
    std::vector<std::string> argv{"/usr/bin/python3", "-c", code, address};
    argv.insert(argv.end(), args.begin(), args.end());
    return OutputOf(argv, dir.path(), {});
  }
  std::string PythonErrors() { return Slurp(dir.path() + "py.err"); }

  // The menu's top level with each entry's children; empty while no item is registered.
  std::vector<Entry> Menu() {
    auto text = Python(
        "for n in layout():\n"
        "    print(label(n))\n"
        "    for c in n[2]:\n"
        "        if bool(c[1].get('visible', True)): print('\\t' + label(c))\n",
        {});
    std::vector<Entry> entries;
    if (!text) return entries;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '\t') {
        if (!entries.empty()) entries.back().children.push_back(line.substr(1));
      } else {
        entries.push_back({line, {}});
      }
    }
    return entries;
  }
  std::vector<std::string> TopLabels() {
    std::vector<std::string> out;
    for (const auto& e : Menu()) out.push_back(e.label);
    return out;
  }
  bool Shows(const std::string& label) {
    for (const auto& e : Menu())
      if (e.label == label) return true;
    return false;
  }
  // Clicks the top-level entry `label`, or with `child` that entry of its submenu.
  bool Click(const std::string& label, const std::string& child = "") {
    return Python(
               "for n in layout():\n"
               "    if label(n) != sys.argv[2]: continue\n"
               "    if len(sys.argv) < 4:\n"
               "        click(n[0]); sys.exit(0)\n"
               "    for c in n[2]:\n"
               "        if label(c) == sys.argv[3]: click(c[0]); sys.exit(0)\n"
               "sys.exit(3)\n",
               child.empty() ? std::vector<std::string>{label}
                             : std::vector<std::string>{label, child})
        .has_value();
  }
  // The tooltip's title and text, one after the other.
  std::string ToolTip() {
    return Python("t = props['ToolTip']\nprint(str(t[2]))\nprint(str(t[3]))\n", {}).value_or("");
  }
  // What the notification service was given, in order.
  std::vector<Notification> Notifications() {
    auto text = Python(
        "import json, os\n"
        "for line in open(sys.argv[2]) if os.path.exists(sys.argv[2]) else []:\n"
        "    n = json.loads(line)\n"
        "    print(n['summary'].replace('\\n', ' '))\n"
        "    print(n['body'].replace('\\n', ' '))\n",
        {notifications_path}, /*with_item=*/false);
    std::vector<Notification> out;
    if (!text) return out;
    std::istringstream in(*text);
    std::string summary, body;
    while (std::getline(in, summary) && std::getline(in, body)) out.push_back({summary, body});
    return out;
  }
};

}  // namespace qm::test
