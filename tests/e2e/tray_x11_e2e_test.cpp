// The tray icon on a real X server: Xvfb with tint2 as the tray host. The icon must be
// embedded in the panel, and the picture the X server shows there must change from idle to
// connected during a real session.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_fixture.h"
#include "support/spawn.h"
#include "support/tray_program.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// Runs a command to its end; its standard output, or nothing when it failed.
std::optional<std::string> Capture(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& env, const TempDir& dir) {
  const std::string out = dir.path() + "capture.out";
  const pid_t pid = Spawn(argv, out, dir.path() + "capture.err", env);
  if (pid <= 0) return std::nullopt;
  auto status = WaitExit(pid, 20000);
  if (!status) {
    KillAndReap(pid);
    return std::nullopt;
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return Slurp(out);
}

struct Rect {
  int w = 0, h = 0, x = 0, y = 0;  // x and y on the screen
};

// An X server of our own with a tray host in its panel.
class XWithTray {
 public:
  XWithTray() {
    for (int n = 70; n < 100 && display_.empty(); ++n) {
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      const std::string name = ":" + std::to_string(n);
      xvfb_ = Spawn({"Xvfb", name, "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                    dir_.path() + "xvfb.out", dir_.path() + "xvfb.err", {});
      if (xvfb_ <= 0) {
        why_ = "Xvfb cannot be started";
        return;
      }
      if (WaitUntil([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); }, 10000))
        display_ = name;
      else
        KillAndReap(xvfb_), xvfb_ = -1;
    }
    if (display_.empty()) {
      why_ = "no X display could be started: " + Slurp(dir_.path() + "xvfb.err");
      return;
    }
    // Without a window manager tint2 waits for these before it starts its tray.
    for (const auto& prop :
         std::vector<std::vector<std::string>>{{"_NET_NUMBER_OF_DESKTOPS", "1"},
                                               {"_NET_CURRENT_DESKTOP", "0"},
                                               {"_NET_WORKAREA", "0, 0, 1024, 768"}})
      Capture({"xprop", "-root", "-f", prop[0], "32c", "-set", prop[0], prop[1]}, Env(), dir_);
    std::string rc = Slurp("/etc/xdg/tint2/tint2rc");
    rc = std::regex_replace(rc, std::regex("(^|\n)panel_items = [^\n]*"), "$1panel_items = S");
    dir_.Write("tint2.rc", rc);
    std::vector<std::string> env = Env();
    env.push_back("HOME=" + dir_.path());
    tint2_ = Spawn({"tint2", "-c", dir_.path() + "tint2.rc"}, dir_.path() + "tint2.out",
                   dir_.path() + "tint2.err", env);
    if (tint2_ <= 0 ||
        !WaitUntil([&] { return Has(Slurp(dir_.path() + "tint2.err"), "systray started"); }, 30000))
      why_ = "tint2 did not start its tray: " + Slurp(dir_.path() + "tint2.err");
  }
  ~XWithTray() {
    KillAndReap(tint2_);
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      if (!WaitExit(xvfb_, 5000)) KillAndReap(xvfb_);
    }
  }
  bool Up() const { return why_.empty(); }
  const std::string& Why() const { return why_; }
  std::vector<std::string> Env() const { return {"DISPLAY=" + display_}; }

  // Windows inside the tint2 panel window of the icon size: the embedded icon.
  std::optional<Rect> EmbeddedIcon() {
    auto tree = Capture({"xwininfo", "-root", "-tree"}, Env(), dir_);
    if (!tree) return std::nullopt;
    // The panel, then windows below it; an embedded icon is a small window at depth > 1.
    std::istringstream in(*tree);
    std::string line;
    bool in_panel = false;
    size_t panel_indent = 0;
    const std::regex geometry(R"((\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))");
    while (std::getline(in, line)) {
      const size_t indent = line.find_first_not_of(' ');
      if (indent == std::string::npos) continue;
      if (Has(line, "\"tint2\": (\"tint2\"")) {
        in_panel = true;
        panel_indent = indent;
        continue;
      }
      if (!in_panel) continue;
      if (indent <= panel_indent) break;
      std::smatch m;
      if (!std::regex_search(line, m, geometry)) continue;
      Rect r{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4])};
      if (r.w >= 16 && r.w <= 32 && r.h >= 16 && r.h <= 32) return r;
    }
    return std::nullopt;
  }

  // Counts of greenish and amber-ish pixels in a screen area, as the X server shows it.
  struct Colours {
    int green = 0, amber = 0, grey = 0;
  };
  std::optional<Colours> Look(const Rect& r) {
    const std::string crop = std::to_string(r.w) + "x" + std::to_string(r.h) + "+" +
                             std::to_string(r.x) + "+" + std::to_string(r.y);
    auto pixels =
        Capture({"import", "-window", "root", "-crop", crop, "+repage", "-depth", "8", "txt:-"},
                Env(), dir_);
    if (!pixels) return std::nullopt;
    Colours c;
    std::istringstream in(*pixels);
    std::string line;
    const std::regex rgb(R"(\((\d+),(\d+),(\d+))");
    while (std::getline(in, line)) {
      std::smatch m;
      if (line[0] == '#' || !std::regex_search(line, m, rgb)) continue;
      const int red = std::stoi(m[1]), green = std::stoi(m[2]), blue = std::stoi(m[3]);
      if (green > 110 && green > red + 50 && green > blue + 50) ++c.green;
      if (red > 180 && green > 120 && blue < 90) ++c.amber;
      if (red > 150 && std::abs(red - green) < 12 && std::abs(green - blue) < 12) ++c.grey;
    }
    return c;
  }
  TempDir& dir() { return dir_; }

 private:
  TempDir dir_;
  std::string display_;
  std::string why_;
  pid_t xvfb_ = -1;
  pid_t tint2_ = -1;
};

TEST(TrayProgramX11, IconIsEmbeddedAndTurnsFromIdleToConnected) {
  QM_REQUIRE_FIXTURE();
  XWithTray x;
  if (!x.Up()) GTEST_SKIP() << "no X server with a tray: " << x.Why();
  TrayProgramDir h;
  SeedHostKey(h.puttydir);
  if (HasFatalFailure()) return;
  h.WriteProfile("work");
  // Not connecting at first: the idle picture is looked at before the session starts.
  std::string ini = Slurp(h.dir.path() + "work-quillmarsh.ini");
  ini = std::regex_replace(ini, std::regex("AutoStart=1"), "AutoStart=0");
  h.dir.Write("work-quillmarsh.ini", ini);

  std::vector<std::string> env = x.Env();
  env.push_back("QT_QPA_PLATFORM=xcb");
  // A bus of its own: without one Qt starts a daemon that outlives the program.
  pid_t wrapper = h.Start({"work"}, env, {"dbus-run-session", "--"});
  ASSERT_GT(wrapper, 0);
  pid_t pid = -1;
  WaitUntil(
      [&] {
        auto kids = ChildrenNamed(wrapper, "quillmarsh");
        if (!kids.empty()) pid = kids[0];
        return pid > 0;
      },
      20000);
  // Whatever fails below, nothing of the program may outlive the test.
  auto cleanup = [&] {
    if (pid > 0) {
      for (pid_t client : Children(pid)) kill(client, SIGKILL);
      kill(pid, SIGKILL);
    }
    // The wrapper ends its bus once the program is gone; killed, it would leave the bus behind.
    if (wrapper > 0 && !WaitExit(wrapper, 5000)) KillAndReap(wrapper);
  };
  struct Guard {
    std::function<void()> fn;
    ~Guard() { fn(); }
  } guard{cleanup};
  if (pid <= 0) {
    FAIL() << "the program did not start\n" << h.Err();
  }

  std::optional<Rect> icon;
  WaitUntil([&] { return (icon = x.EmbeddedIcon()).has_value(); }, 20000);
  if (!icon) {
    FAIL() << "no icon embedded in the tray\n"
           << Capture({"xwininfo", "-root", "-tree"}, x.Env(), x.dir()).value_or("") << h.Err();
  }
  std::optional<XWithTray::Colours> idle;
  WaitUntil([&] { return (idle = x.Look(*icon)) && idle->grey > 10; }, 10000);
  ASSERT_TRUE(idle) << "no screenshot";
  EXPECT_GT(idle->grey, 10);
  EXPECT_EQ(idle->green, 0);

  // The user's way: the tray menu, opened with the right button, its second item "Connect".
  auto use_menu = [&](const std::vector<std::string>& keys) {
    const std::string cx = std::to_string(icon->x + icon->w / 2);
    const std::string cy = std::to_string(icon->y + icon->h / 2);
    Capture({"xdotool", "mousemove", cx, cy, "click", "3"}, x.Env(), x.dir());
    std::vector<std::string> argv{"xdotool", "sleep", "0.5", "key", "--delay", "150"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return Capture(argv, x.Env(), x.dir()).has_value();
  };
  ASSERT_TRUE(use_menu({"Down", "Down", "Return"}));
  const bool stable = WaitUntil([&] { return Has(h.Log(), "Connection is stable"); }, 30000);
  if (!stable) {
    FAIL() << "no stable session after Connect from the tray menu\n" << h.Log() << h.Err();
  }
  std::optional<XWithTray::Colours> connected;
  WaitUntil([&] { return (connected = x.Look(*icon)) && connected->green > 30; }, 10000);
  ASSERT_TRUE(connected) << "no screenshot";
  EXPECT_GT(connected->green, 30) << "the tray does not show the connected picture";
  const std::vector<pid_t> clients = ChildrenNamed(pid, "plink");
  EXPECT_EQ(clients.size(), 1u);

  // Exit from the menu (its last item), and Yes (the default) to "Close Quillmarsh?".
  ASSERT_TRUE(use_menu({"Up", "Return"}));
  ASSERT_TRUE(Capture({"xdotool", "sleep", "1", "key", "Return"}, x.Env(), x.dir()));
  auto status = WaitExit(wrapper, 20000);
  if (status) wrapper = -1;  // reaped
  if (!status) {
    FAIL() << "still running 20 s after Exit\n" << h.Log() << h.Err();
  }
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << h.Err();
  EXPECT_FALSE(ProcessExists(pid));
  pid = -1;
  for (pid_t client : clients)
    EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(client); }, 3000)) << "plink " << client;
  EXPECT_TRUE(Has(h.Log(), "] Manually terminated")) << h.Log();
}

}  // namespace
}  // namespace qm::test
