// A stand-in for systemd-logind on a private bus: dbusmock's logind template, reached through
// DBUS_SYSTEM_BUS_ADDRESS by the programs the test starts.
#pragma once
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fakes.h"
#include "support/spawn.h"

namespace qm::test {

struct MockLogind {
  TempDir dir;
  std::string address = "unix:path=" + dir.path() + "system_bus";
  Started bus, logind;

  bool Start() {
    bus.pid = Spawn({"/usr/bin/dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf",
                     "--nofork", "--address=" + address},
                    dir.path() + "bus.out", dir.path() + "bus.err", {});
    if (bus.pid <= 0 ||
        !WaitUntil([&] { return std::filesystem::exists(dir.path() + "system_bus"); }, 10000))
      return false;
    logind.pid = Spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"},
                       dir.path() + "logind.out", dir.path() + "logind.err", Env());
    return logind.pid > 0 && WaitUntil([&] { return Inhibitors().has_value(); }, 15000);
  }
  std::string Errors() { return Slurp(dir.path() + "logind.err"); }
  std::vector<std::string> Env() const { return {"DBUS_SYSTEM_BUS_ADDRESS=" + address}; }
  // Runs a Python snippet with a system-bus Manager `m` and the mock object `o`; its output.
  std::optional<std::string> Python(const std::string& body) {
    const std::string code =
        "import dbus\n"
        "o = dbus.SystemBus().get_object('org.freedesktop.login1', '/org/freedesktop/login1')\n"
        "m = dbus.Interface(o, 'org.freedesktop.login1.Manager')\n" +
        body;
    return OutputOf({"/usr/bin/python3", "-c", code}, dir.path(), Env());
  }
  // "who:mode" of each inhibitor lock, one a line.
  std::optional<std::string> Inhibitors() {
    return Python("for i in m.ListInhibitors(): print('%s:%s' % (i[1], i[3]))\n");
  }
  bool HoldsDelay(const std::string& who) {
    auto list = Inhibitors();
    return list && Has(*list, who + ":delay");
  }
  bool PrepareForSleep(bool start) {
    return Python(std::string("o.EmitSignal('org.freedesktop.login1.Manager', "
                              "'PrepareForSleep', 'b', [dbus.Boolean(") +
                  (start ? "True" : "False") + ")], dbus_interface='org.freedesktop.DBus.Mock')\n")
        .has_value();
  }
};

}  // namespace qm::test
