// "Start at login": the autostart entry, its Exec= line as desktop-entry readers split it, and
// the entry following the check box through Save.
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dispatcher.h"
#include "platform/files.h"
#include "support/fakes.h"
#include "ui/form.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// Runs a shell command; its standard output and exit code.
std::pair<std::string, int> Shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return {"", -1};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

bool Have(const std::string& what) {
  return Shell("command -v " + what + " >/dev/null 2>&1 && echo yes").first == "yes\n";
}

TEST(DesktopExecArgument, QuotesWhatDesktopEntriesReserve) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/quillmarsh", "/usr/bin/quillmarsh"},
      {"work", "work"},
      {"my tunnels", "\"my tunnels\""},
      {"/home/a b/quillmarsh", "\"/home/a b/quillmarsh\""},
      {"cost$HOME", "\"cost\\\\$HOME\""},
      {"say \"hi\"", "\"say \\\\\"hi\\\\\"\""},
      {"back\\slash", "\"back\\\\\\\\slash\""},
      {"100%", "100%%"},
      {"", "\"\""},
  };
  for (const auto& [arg, want] : cases) EXPECT_EQ(platform::DesktopExecArgument(arg), want) << arg;
}

// The entry passes desktop-file-validate, and GLib (what GNOME's session starts it with) splits
// its Exec= into the program and the profile as they were.
TEST(AutostartEntry, ValidAndSplitIntoTheOriginalArguments) {
  TempDir dir;
  struct Case {
    platform::AutostartEntry entry;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {{"/usr/bin/quillmarsh", "", std::nullopt}, {"/usr/bin/quillmarsh"}},
      {{"/usr/bin/quillmarsh", "work", std::nullopt}, {"/usr/bin/quillmarsh", "work"}},
      {{"/opt/my apps/quillmarsh", "home office", std::nullopt},
       {"/opt/my apps/quillmarsh", "home office"}},
      {{"/opt/q$x/quillmarsh", "a\"b\\c%d", "/home/u/tun nels"},
       {"env", "QUILLMARSH_HOME=/home/u/tun nels", "/opt/q$x/quillmarsh", "a\"b\\c%d"}},
  };
  const bool validate = Have("desktop-file-validate");
  const bool glib =
      Shell("/usr/bin/python3 -c 'import gi' 2>/dev/null && echo yes").first == "yes\n";
  if (!validate || !glib) GTEST_SKIP() << "needs desktop-file-validate and python3-gi";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.profile);
    ASSERT_TRUE(platform::KeepAutostartEntry(true, dir.path() + "autostart", c.entry, nullptr));
    const std::string file =
        dir.path() + "autostart/" + platform::AutostartFileName(c.entry.profile);
    const auto [messages, code] = Shell("desktop-file-validate '" + file + "' 2>&1");
    EXPECT_EQ(code, 0) << messages;
    EXPECT_EQ(messages.find("error"), std::string::npos) << messages;
    const auto [split, ok] = Shell(
        "/usr/bin/python3 -c 'import sys; from gi.repository import GLib; "
        "kf = GLib.KeyFile(); kf.load_from_file(sys.argv[1], 0); "
        "exec_line = kf.get_string(\"Desktop Entry\", \"Exec\").replace(\"%%\", \"%\"); "
        "print(\"\\0\".join(GLib.shell_parse_argv(exec_line)[1]), end=\"\")' '" +
        file + "'");
    ASSERT_EQ(ok, 0);
    std::vector<std::string> argv;
    size_t start = 0;
    for (size_t pos; (pos = split.find('\0', start)) != std::string::npos; start = pos + 1)
      argv.push_back(split.substr(start, pos - start));
    argv.push_back(split.substr(start));
    EXPECT_EQ(argv, c.argv);
  }
}

// The check box keeps the entry: Save with it ticked writes it, Save with it clear removes it;
// each profile has its own.
TEST(AutostartEntry, FollowsTheCheckBoxThroughSave) {
  FakeClock clock;
  platform::LoopDispatcher dispatcher{clock};
  ScriptedDesktop desktop;
  FakeLauncher launcher{&clock};
  TempDir dir;
  const std::string autostart = dir.path() + "config/autostart/";
  ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path()}};
  form.SetAutostartDir(autostart);
  form.FormCreate({"home office"});
  auto& box = form.controls()["StartAtLogin"];
  EXPECT_FALSE(box.Checked());
  EXPECT_EQ(box.Parent(), "TabSheet2");
  EXPECT_EQ(box.Caption(), "Start at login");
  form.controls()["SSHServer"].SetText("srv");
  form.SaveHideClick();
  EXPECT_FALSE(fs::exists(autostart));
  box.SetChecked(true);
  form.SaveHideClick();
  const auto text = platform::ReadFile(autostart + "quillmarsh-home office.desktop");
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\nExec="), std::string::npos);
  EXPECT_NE(text->find(" \"home office\"\n"), std::string::npos) << *text;
  EXPECT_FALSE(fs::exists(autostart + "quillmarsh.desktop"));
  EXPECT_NE(platform::ReadFile(dir.path() + "home office-quillmarsh.ini")->find("StartAtLogin=1"),
            std::string::npos);
  box.SetChecked(false);
  form.SaveHideClick();
  EXPECT_FALSE(fs::exists(autostart + "quillmarsh-home office.desktop"));
  EXPECT_TRUE(desktop.boxes.empty());
}

TEST(AutostartEntry, AnEntryThatCannotBeWrittenIsSaidInTheTablesWords) {
  FakeClock clock;
  platform::LoopDispatcher dispatcher{clock};
  ScriptedDesktop desktop;
  FakeLauncher launcher{&clock};
  TempDir dir;
  // A file where the autostart directory should be: no entry can go there, even for root.
  dir.Write("config", "");
  const std::string autostart = dir.path() + "config/autostart/";
  ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path()}};
  form.SetAutostartDir(autostart);
  form.FormCreate({});
  form.controls()["SSHServer"].SetText("srv");
  form.controls()["StartAtLogin"].SetChecked(true);
  form.SaveHideClick();
  ASSERT_EQ(desktop.boxes.size(), 1u);
  EXPECT_EQ(desktop.boxes[0].text.rfind("Unable to write to " + dir.path() + "config", 0), 0u)
      << desktop.boxes[0].text;
}

// The entry follows the file at start too: a StartAtLogin=0 written by hand (or by another copy
// of the program) removes the profile's entry without a Save; the other profiles' stay.
TEST(AutostartEntry, FollowsTheSettingAtStart) {
  FakeClock clock;
  platform::LoopDispatcher dispatcher{clock};
  ScriptedDesktop desktop;
  FakeLauncher launcher{&clock};
  TempDir dir;
  const std::string autostart = dir.path() + "config/autostart/";
  fs::create_directories(autostart);
  dir.Write("config/autostart/quillmarsh-work.desktop", "[Desktop Entry]\n");
  dir.Write("config/autostart/quillmarsh.desktop", "[Desktop Entry]\n");
  dir.Write("work-quillmarsh.ini", "[Connection]\nHost=srv\nStartAtLogin=0\n");
  {
    ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path()}};
    form.SetAutostartDir(autostart);
    form.FormCreate({"work"});
    EXPECT_FALSE(fs::exists(autostart + "quillmarsh-work.desktop"));
    EXPECT_TRUE(fs::exists(autostart + "quillmarsh.desktop"));
  }
  // And StartAtLogin=1 writes it back.
  dir.Write("work-quillmarsh.ini", "[Connection]\nHost=srv\nStartAtLogin=1\n");
  ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path()}};
  form.SetAutostartDir(autostart);
  form.FormCreate({"work"});
  EXPECT_TRUE(fs::exists(autostart + "quillmarsh-work.desktop"));
  EXPECT_TRUE(desktop.boxes.empty());
}

}  // namespace
}  // namespace qm::test
