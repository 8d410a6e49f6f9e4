// Profiles on the whole program: the menu entries built from the settings files, switching
// by menu entry, creating a profile, switching while a session runs, and the language file
// applied at start-up before the profile's settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "settings/scramble.h"
#include "support/harness.h"
#include "ui/main_window.h"

namespace qm::test {
namespace {

using platform::MsgResult;

// The profile entries of the menu, in menu order: name and caption.
std::vector<std::pair<std::string, std::string>> Entries(ui::TForm1& form) {
  std::vector<std::pair<std::string, std::string>> out;
  for (platform::Control* c : form.controls().ChildrenOf("Profiles1"))
    if (c->Name().rfind("TI_", 0) == 0) out.emplace_back(c->Name(), c->Caption());
  return out;
}

platform::Control& EntryCalled(ui::TForm1& form, const std::string& caption) {
  for (platform::Control* c : form.controls().ChildrenOf("Profiles1"))
    if (c->Name().rfind("TI_", 0) == 0 && c->Caption() == caption) return *c;
  throw std::runtime_error("no profile entry " + caption);
}

using EntryList = std::vector<std::pair<std::string, std::string>>;

// Opening the Profiles submenu is the model's event: its handler lists the entries anew, and
// only the design's N1 and N2 are separators, not a profile called "-".
TEST(UpdateProfiles, OpeningTheSubmenuListsTheEntriesAndADashIsAProfile) {
  Harness h;
  h.dir.Write("quillmarsh.ini", "");
  h.form.UpdateProfiles();
  h.dir.Write("--quillmarsh.ini", "");
  h.form.controls()["Profiles1"].Click();
  EXPECT_EQ(Entries(h.form), (EntryList{{"TI_0", "-"}, {"TI_1", "default"}}));
  std::vector<std::string> separators;
  for (const char* parent : {"PopupMenu1", "Profiles1"})
    for (platform::Control* c : h.form.controls().ChildrenOf(parent))
      if (ui::IsMenuSeparator(*c)) separators.push_back(c->Name());
  EXPECT_EQ(separators, (std::vector<std::string>{"N1", "N2"}));
}

// The active profile's entry is checked, and only it; a switch moves the mark, and marking an
// entry never switches.
TEST(UpdateProfiles, TheActiveProfilesEntryIsChecked) {
  Harness h({"work"});
  h.dir.Write("quillmarsh.ini", "[Connection]\nHost=srv\n");
  h.dir.Write("work-quillmarsh.ini", "[Connection]\nHost=srv\n");
  h.dir.Write("default-quillmarsh.ini", "[Connection]\nHost=srv\n");  // also shown as "default"
  auto checked = [&h] {
    h.form.UpdateProfiles();
    std::vector<std::string> out;
    for (platform::Control* c : h.form.controls().ChildrenOf("Profiles1")) {
      EXPECT_EQ(ui::IsProfileEntry(*c), c->Name().rfind("TI_", 0) == 0) << c->Name();
      if (c->Checked()) out.push_back(c->Name() + " " + c->Caption());
    }
    return out;
  };
  EXPECT_EQ(checked(), std::vector<std::string>{"TI_2 work"});
  EXPECT_EQ(h.form.state().ProfilePrefix, "work-");
  // The entry of the empty prefix; the other "default" is the file default-quillmarsh.ini.
  h.form.controls()["TI_1"].Click();
  EXPECT_EQ(h.form.state().ProfilePrefix, "");
  EXPECT_EQ(checked(), std::vector<std::string>{"TI_1 default"});
}

// A new profile's probes get ports of their own: every profile on 64000 would fight over the
// loopback responder's port.
TEST(NewProfile, GetsAPingPortNoOtherProfileUses) {
  Harness h;
  h.dir.Write("quillmarsh.ini", "[Connection]\nHost=srv\n");  // 64000, the default
  h.dir.Write("a-quillmarsh.ini", "[Connection]\nPINGPort=64030\n");
  h.dir.Write("quillmarsh_lng.ini", "[Language]\nPINGPort=64040\n");  // no profile
  h.desktop.prompt_answers.push_back({true, "backup"});
  h.form.NewProfile1Click();
  ASSERT_EQ(h.form.state().ProfilePrefix, "backup-");
  // 64020 and 64040 would share ports with profile a's 64030 .. 64046.
  EXPECT_EQ(h["PingPort"].Text(), "64060");
  h.form.SaveHideClick();
  EXPECT_NE(h.dir.Read("backup-quillmarsh.ini").find("PINGPort=64060"), std::string::npos);
  // The next one goes on; an existing profile keeps its own.
  h.desktop.prompt_answers.push_back({true, "second"});
  h.form.NewProfile1Click();
  EXPECT_EQ(h["PingPort"].Text(), "64080");
  h.desktop.prompt_answers.push_back({true, "a"});
  h.form.NewProfile1Click();
  EXPECT_EQ(h.form.state().ProfilePrefix, "a-");
  EXPECT_EQ(h["PingPort"].Text(), "64030");
}

TEST(NewProfile, PingPortsAreTakenInBlocksAndRunOutDownwards) {
  TempDir dir;
  EXPECT_EQ(settings::UnusedPingPort(dir.path()), "64000");
  dir.Write("x-quillmarsh.ini", "[Connection]\nPINGPort=64016\n");  // its block reaches 64032
  EXPECT_EQ(settings::UnusedPingPort(dir.path()), "64040");
  for (int p = 64040; p + 16 <= 65535; p += 20)
    dir.Write(std::to_string(p) + "-quillmarsh.ini",
              "[Connection]\nPINGPort=" + std::to_string(p) + "\n");
  dir.Write("z-quillmarsh.ini", "[Connection]\nPINGPort=63990\n");
  EXPECT_EQ(settings::UnusedPingPort(dir.path()), "63960");
}

TEST(UpdateProfiles, ListsSettingsFilesSortedAndRebuildsFromScratch) {
  Harness h;
  h.dir.Write("quillmarsh.ini", "");
  h.dir.Write("Work-quillmarsh.ini", "");
  h.dir.Write("alpha-quillmarsh.ini", "");
  h.dir.Write("quillmarsh_lng.ini", "[Language]\n");
  h.dir.Write("work-localports.txt", "");
  h.form.UpdateProfiles();
  EXPECT_EQ(Entries(h.form), (EntryList{{"TI_0", "alpha"}, {"TI_1", "default"}, {"TI_2", "work"}}));
  for (platform::Control* c : h.form.controls().ChildrenOf("Profiles1")) {
    EXPECT_EQ(c->Kind(), platform::ControlKind::MenuItem);
  }
  // The fixed items stay in front of the entries.
  auto items = h.form.controls().ChildrenOf("Profiles1");
  ASSERT_GE(items.size(), 3u);
  EXPECT_EQ(items[0]->Name(), "NewProfile1");
  EXPECT_EQ(items[1]->Name(), "ImportSsh1");
  EXPECT_EQ(items[2]->Name(), "N2");

  // Any other *.ini file reads as a profile: a short one as a second "default".
  h.dir.Write("desktop.ini", "");
  h.form.UpdateProfiles();
  EXPECT_EQ(
      Entries(h.form),
      (EntryList{{"TI_0", "alpha"}, {"TI_1", "default"}, {"TI_2", "default"}, {"TI_3", "work"}}));

  // Fewer files: the entries built last time go, none is left over.
  for (const char* gone : {"desktop.ini", "Work-quillmarsh.ini", "alpha-quillmarsh.ini"})
    std::remove((h.dir.path() + gone).c_str());
  h.form.UpdateProfiles();
  EXPECT_EQ(Entries(h.form), (EntryList{{"TI_0", "default"}}));
  for (const char* name : {"TI_1", "TI_2", "TI_3"})
    EXPECT_EQ(h.form.controls().Find(name), nullptr) << name;
}

// Names compare as small letters: "_" (between the capitals and the small letters) sorts
// before every letter, as the platform's case-insensitive comparison has it.
TEST(UpdateProfiles, NamesSortAsTheirSmallLetterForms) {
  Harness h;
  for (const char* f : {"ab-quillmarsh.ini", "A_B-quillmarsh.ini", "a-quillmarsh.ini",
                        "Zed-quillmarsh.ini", "z_-quillmarsh.ini"})
    h.dir.Write(f, "");
  h.form.UpdateProfiles();
  EXPECT_EQ(
      Entries(h.form),
      (EntryList{{"TI_0", "a"}, {"TI_1", "a_b"}, {"TI_2", "ab"}, {"TI_3", "z_"}, {"TI_4", "zed"}}));
}

TEST(UpdateProfiles, ARightClickRebuildsTheEntriesAndOtherButtonsDoNot) {
  Harness h;
  ASSERT_TRUE(Entries(h.form).empty());
  h.dir.Write("home-quillmarsh.ini", "");
  for (auto button : {ui::TForm1::MouseButton::Left, ui::TForm1::MouseButton::Middle})
    h.form.RightClickMouseUp(button);
  EXPECT_TRUE(Entries(h.form).empty());
  h.form.RightClickMouseUp(ui::TForm1::MouseButton::Right);
  EXPECT_EQ(Entries(h.form), (EntryList{{"TI_0", "home"}}));
}

TEST(SwitchProfile, ChoosingAnEntryLoadsThatProfile) {
  Harness h;
  h.dir.Write("quillmarsh.ini", "[Connection]\nHost=default.example\n");
  h.dir.Write("work-quillmarsh.ini", "[Connection]\nHost=work.example\nPort=2200\n");
  h.dir.Write("work-localports.txt", "1:a:1\n2:b:2\n");
  h.dir.Write("work-remoteports.txt", "3:c:3\n");
  h.form.UpdateProfiles();
  h["TrayIcon1"].SetTag(3);
  h["Form1"].SetVisible(false);

  EntryCalled(h.form, "work").Click();
  EXPECT_EQ(h.form.state().ProfilePrefix, "work-");
  EXPECT_EQ(h["Form1"].Caption(), "Quillmarsh - Profile: work");
  EXPECT_EQ(h.form.state().BaseCaption, "Quillmarsh - Profile: work");
  EXPECT_EQ(h["SSHServer"].Text(), "work.example");
  EXPECT_EQ(h["SSHPort"].Text(), "2200");
  EXPECT_EQ(h["LocalLabel"].Caption(), "Local: 2");
  EXPECT_EQ(h["RemoteLabel"].Caption(), "Remote: 1");
  EXPECT_EQ(h["TrayIcon1"].Tag(), 1);  // the idle picture
  EXPECT_EQ(h.Texts().back(), "Switched to profile: work");
  EXPECT_FALSE(h["Form1"].Visible());  // a profile with a server keeps the window as it was

  EntryCalled(h.form, "default").Click();
  EXPECT_EQ(h.form.state().ProfilePrefix, "");
  EXPECT_EQ(h["Form1"].Caption(), "Quillmarsh");
  EXPECT_EQ(h.form.state().BaseCaption, "Quillmarsh");
  EXPECT_EQ(h["SSHServer"].Text(), "default.example");
  // The default profile has no tunnel files: nothing of work's lists survives.
  EXPECT_TRUE(h["LocalTunnels"].Lines().empty());
  EXPECT_TRUE(h["RemoteTunnels"].Lines().empty());
  EXPECT_EQ(h["LocalLabel"].Caption(), "Local: 0");
  EXPECT_EQ(h["RemoteLabel"].Caption(), "Remote: 0");
  EXPECT_EQ(h.Texts().back(), "Switched to profile: default");
}

TEST(SwitchProfile, AnEntryCaptionIsLowerCasedWithoutAmpersands) {
  Harness h;
  h.dir.Write("work-quillmarsh.ini", "[Connection]\nHost=work.example\n");
  h.form.UpdateProfiles();
  // A language file may name the entry and give it an accelerator.
  auto& entry = EntryCalled(h.form, "work");
  entry.SetCaption("&W&o&RK");
  entry.Click();
  EXPECT_EQ(h.form.state().ProfilePrefix, "work-");
  EXPECT_EQ(h["SSHServer"].Text(), "work.example");
  EXPECT_EQ(h.Texts().back(), "Switched to profile: work");
}

TEST(SwitchProfile, TheArgumentDefaultIsAProfileOfItsOwnAndTheMenuDefaultIsNot) {
  TempDir dir;
  dir.Write("quillmarsh.ini", "[Connection]\nHost=plain.example\n");
  dir.Write("default-quillmarsh.ini", "[Connection]\nHost=prefixed.example\n");
  FakeClock clock;
  platform::LoopDispatcher dispatcher(clock);
  ScriptedDesktop desktop;
  FakeLauncher launcher(&clock);
  ui::TForm1 form({dispatcher, clock, desktop, launcher, dir.path()});
  form.FormCreate({"Default"});
  EXPECT_EQ(form.state().ProfilePrefix, "default-");
  EXPECT_EQ(form.controls()["Form1"].Caption(), "Quillmarsh - Profile: default");
  EXPECT_EQ(form.controls()["SSHServer"].Text(), "prefixed.example");
  // Start-up built the menu: both files read as "default".
  ASSERT_EQ(Entries(form), (EntryList{{"TI_0", "default"}, {"TI_1", "default"}}));
  for (const char* name : {"TI_1", "TI_0"}) {
    SCOPED_TRACE(name);
    form.SwitchProfile("work");
    form.controls()[name].Click();
    EXPECT_EQ(form.state().ProfilePrefix, "");
    EXPECT_EQ(form.controls()["Form1"].Caption(), "Quillmarsh");
    EXPECT_EQ(form.controls()["SSHServer"].Text(), "plain.example");
  }
}

TEST(NewProfile, CreatingOneSwitchesToItsDefaultsAndShowsTheSettings) {
  struct Case {
    const char* language_file;
    bool list_open;
    const char* focus;
  };
  for (const Case& c : {Case{"", true, ""}, Case{"deutsch.lng", false, "SSHServer"}}) {
    SCOPED_TRACE(*c.language_file ? "a language was chosen" : "no language chosen");
    Harness h;
    h.dir.Write("quillmarsh.ini", "[Connection]\nHost=default.example\nPort=2200\n");
    h.dir.Write("localports.txt", "1:a:1\n");
    h.dir.Write("remoteports.txt", "2:b:2\n");
    h.form.SwitchProfile("default");
    h["DecPass"].SetText("old-secret");
    ASSERT_EQ(h["LocalLabel"].Caption(), "Local: 1");
    h.form.state().LanguageFile = c.language_file;
    // The window as it is after start-up with a server: hidden, the language list closed.
    h["Form1"].SetVisible(false);
    h["ComboBox1"].SetChecked(false);
    h["Form1"].SetText("");
    h.desktop.prompt_answers.push_back({true, "Backup"});

    h.form.NewProfile1Click();
    ASSERT_EQ(h.desktop.prompts.size(), 1u);
    EXPECT_EQ(h.desktop.prompts[0].mask, "");
    EXPECT_EQ(h.desktop.prompts[0].caption, "Quillmarsh - Create Profile");
    EXPECT_EQ(h.desktop.prompts[0].prompt, "Name for Profile");
    EXPECT_EQ(h.form.state().ProfilePrefix, "backup-");
    EXPECT_EQ(h["Form1"].Caption(), "Quillmarsh - Profile: backup");
    EXPECT_EQ(h.Texts().back(), "Switched to profile: backup");
    EXPECT_EQ(h["SSHServer"].Text(), "");
    EXPECT_EQ(h["SSHPort"].Text(), "22");
    EXPECT_TRUE(h["LocalTunnels"].Lines().empty());
    EXPECT_TRUE(h["RemoteTunnels"].Lines().empty());
    EXPECT_EQ(h["LocalLabel"].Caption(), "Local: 0");
    EXPECT_EQ(h["RemoteLabel"].Caption(), "Remote: 0");
    EXPECT_EQ(h["DecPass"].Text(), "");
    EXPECT_TRUE(h["Form1"].Visible());
    EXPECT_EQ(h["Show1"].Caption(), "Hide");
    EXPECT_EQ(h["PageControl1"].Tag(), 1);
    EXPECT_EQ(h["ComboBox1"].Checked(), c.list_open);
    EXPECT_EQ(h["Form1"].Text(), c.focus);
    // Nothing is written until the profile is saved.
    EXPECT_FALSE(platform::FileExists(h.dir.path() + "backup-quillmarsh.ini"));
  }
}

TEST(NewProfile, AnEmptyAnswerOrDefaultDoesNothing) {
  struct Case {
    bool ok;
    const char* answer;
  };
  for (const Case& c :
       {Case{true, "Default"}, Case{true, "default"}, Case{true, ""}, Case{false, "ignored"}}) {
    SCOPED_TRACE(std::string(c.ok ? "OK with \"" : "Cancel with \"") + c.answer + "\"");
    Harness h;
    h.form.SwitchProfile("work");
    const size_t lines = h.Lines().size();
    h.desktop.prompt_answers.push_back({c.ok, c.answer});
    h.form.NewProfile1Click();
    EXPECT_EQ(h.desktop.prompts.size(), 1u);
    EXPECT_EQ(h.form.state().ProfilePrefix, "work-");
    EXPECT_EQ(h["Form1"].Caption(), "Quillmarsh - Profile: work");
    EXPECT_EQ(h.Lines().size(), lines);
    EXPECT_TRUE(h.desktop.boxes.empty());
  }
}

TEST(NewProfile, ANameThatWouldChangeAFilePathIsRefused) {
  for (const char* name : {"a/b", ".", "..", "/", "../Up"}) {
    SCOPED_TRACE(name);
    Harness h;
    const size_t lines = h.Lines().size();
    h.desktop.prompt_answers.push_back({true, name});
    h.form.NewProfile1Click();
    ASSERT_EQ(h.desktop.boxes.size(), 1u);
    EXPECT_EQ(h.desktop.boxes[0].icon, platform::MsgIcon::Error);
    EXPECT_EQ(h.desktop.boxes[0].buttons, platform::MsgButtons::Ok);
    EXPECT_NE(h.desktop.boxes[0].text.find("\"" + platform::AsciiLower(name) + "\""),
              std::string::npos)
        << h.desktop.boxes[0].text;
    EXPECT_EQ(h.form.state().ProfilePrefix, "");
    EXPECT_EQ(h.Lines().size(), lines);
  }
}

// A clock whose sleeps also pass in real time, so that a worker thread can end during one
// of the program's bounded waits.
class SleepingClock : public FakeClock {
 public:
  void SleepMs(uint32_t ms) override {
    FakeClock::SleepMs(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

// A client that stays alive after it was told to end, until the test lets it go: a slow
// exit. Before that it is the scripted client.
class LingeringProcess : public platform::ChildProcess {
 public:
  LingeringProcess(std::unique_ptr<platform::ChildProcess> inner, std::atomic<bool>& released)
      : inner_(std::move(inner)), released_(released) {}
  platform::WaitResult Wait(uint32_t ms) override {
    if (!Lingers()) {
      // A termination may land while the scripted client is being polled.
      platform::WaitResult r = inner_->Wait(ms);
      if (r != platform::WaitResult::Exited || !Lingers()) return r;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return platform::WaitResult::Timeout;
  }
  size_t BytesAvailable() override { return inner_->BytesAvailable(); }
  long Read(char* buf, size_t n) override { return inner_->Read(buf, n); }
  bool Write(const std::string& d) override { return inner_->Write(d); }
  bool IsRunning() override { return Lingers() || inner_->IsRunning(); }
  uint32_t ExitCode() override { return Lingers() ? 259 : inner_->ExitCode(); }
  void Terminate(uint32_t code) override {
    terminated_ = true;  // first: the worker may see the scripted client end at once
    inner_->Terminate(code);
  }

 private:
  bool Lingers() const { return terminated_ && !released_; }
  std::unique_ptr<platform::ChildProcess> inner_;
  std::atomic<bool>& released_;
  std::atomic<bool> terminated_{false};
};

class LingeringLauncher : public FakeLauncher {
 public:
  using FakeLauncher::FakeLauncher;
  platform::LaunchResult Launch(const std::vector<std::string>& argv) override {
    auto r = FakeLauncher::Launch(argv);
    if (r.process) r.process = std::make_unique<LingeringProcess>(std::move(r.process), released);
    return r;
  }
  std::atomic<bool> released{true};
};

// A program on fakes whose files are written before it starts, with every status line
// kept (a session start clears the status log).
template <typename ClockT>
struct Program {
  TempDir dir;
  ClockT clock;
  platform::LoopDispatcher dispatcher{clock};
  ScriptedDesktop desktop;
  // Polls do not move the clock: only the program's own sleeps do.
  LingeringLauncher launcher{nullptr};
  ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path()}};
  std::vector<std::string> all;

  Program() {
    form.log().SetLineObserver([this](const std::string& l) { all.push_back(l.substr(17)); });
  }
  ~Program() {
    launcher.released = true;
    if (form.connection().WorkerExists()) {
      form.connection().DoDisconnect();
      dispatcher.RunUntil([this] { return !form.connection().WorkerExists(); }, 10000);
    }
  }
  platform::Control& operator[](const char* name) { return form.controls()[name]; }
  int IndexOf(const std::string& text, int from = 0) {
    for (size_t i = static_cast<size_t>(from); i < all.size(); ++i)
      if (all[i] == text) return static_cast<int>(i);
    return -1;
  }
  // A default profile with a running client, and a profile "work" that may connect on start.
  void StartSessionAndWriteWork(bool work_connects) {
    const std::string stored = settings::EncodePassword("Work-Pw", 5, 7);
    dir.Write("work-quillmarsh.ini",
              "[Connection]\nHost=work.example\nUsername=w\nPassword=" + stored +
                  "\nPasswordSalt1=5\nPasswordSalt2=7\nEnableLoopPing=0\nEnableEchoPing=0\n"
                  "AutoStart=" +
                  (work_connects ? "1" : "0") + "\n");
    form.FormCreate({});
    form.controls()["SSHServer"].SetText("default.example");
    form.controls()["Username"].SetText("d");
    form.controls()["DecPass"].SetText("Default-Pw");
    form.controls()["EnableLoopPing"].SetChecked(false);
    form.controls()["EnableEchoPing"].SetChecked(false);
    launcher.Add(FakeScript{});
    form.connection().DoConnect();
    ASSERT_TRUE(dispatcher.RunUntil([&] { return IndexOf("Connection is stable") >= 0; }, 10000));
  }
};

TEST(SwitchProfile, WhileASessionRunsStopsItAndConnectsTheNewProfileWhenItConnectsOnStart) {
  for (bool work_connects : {true, false}) {
    SCOPED_TRACE(work_connects ? "work connects on start" : "work does not connect on start");
    Program<SleepingClock> p;
    p.StartSessionAndWriteWork(work_connects);
    auto old_client = p.launcher.Last();

    p.form.SwitchProfile("work");
    const int switched = p.IndexOf("Switched to profile: work");
    ASSERT_GE(switched, 0);
    const int stopped = p.IndexOf("Manually terminated", switched);
    EXPECT_EQ(stopped, switched + 1);
    EXPECT_FALSE(old_client->IsRunning());
    if (work_connects) {
      // The old session ended during the wait, and the new one began.
      EXPECT_GT(p.IndexOf("Done", stopped), stopped);
      EXPECT_TRUE(p.form.connection().WorkerExists());
      ASSERT_TRUE(p.dispatcher.RunUntil([&] { return p.launcher.Launches() == 2; }, 10000));
      const auto argv = p.launcher.Argv(1);
      EXPECT_NE(std::find(argv.begin(), argv.end(), "work.example"), argv.end());
      EXPECT_TRUE(p.dispatcher.RunUntil(
          [&] { return p.IndexOf("Connection is stable", stopped) >= 0; }, 10000));
    } else {
      ASSERT_TRUE(
          p.dispatcher.RunUntil([&] { return !p.form.connection().WorkerExists(); }, 10000));
      EXPECT_GT(p.IndexOf("Done", stopped), stopped);
      p.dispatcher.ProcessEvents();
      EXPECT_EQ(p.launcher.Launches(), 1);
    }
  }
}

TEST(SwitchProfile, ASessionSlowerThanTheWaitIsNotFollowedByAConnection) {
  Program<FakeClock> p;
  p.StartSessionAndWriteWork(true);
  p.launcher.released = false;
  const uint32_t before = p.clock.TickMs();
  p.form.SwitchProfile("work");
  // 21 rounds of 100 ms, and no connection while the old worker still exists.
  EXPECT_EQ(p.clock.TickMs() - before, 2100u);
  EXPECT_TRUE(p.form.connection().WorkerExists());
  EXPECT_EQ(p.launcher.Launches(), 1);
  p.launcher.released = true;
  ASSERT_TRUE(p.dispatcher.RunUntil([&] { return !p.form.connection().WorkerExists(); }, 10000));
  EXPECT_EQ(p.all.back(), "Done");
  p.dispatcher.ProcessEvents();
  EXPECT_EQ(p.launcher.Launches(), 1);
}

// UTF-16LE with its byte-order mark and CR LF line ends, as language files are stored.
std::string LanguageFile(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  std::string out = "\xFF\xFE";
  for (char16_t u : platform::Utf8ToUtf16(text)) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

TEST(Language, TheStoredLanguageIsAppliedAtStartUpBeforeTheSettings) {
  Program<FakeClock> p;
  p.dir.Write("zweite.lng", LanguageFile({"Language: Deutsch", "38=Profil", "49=Rechnername",
                                          "TabSheet1=Zustand", "EOF"}));
  p.dir.Write("quillmarsh_lng.ini", "[Language]\nLanguage=zweite.lng\n");
  p.dir.Write("work-quillmarsh.ini", "[Connection]\nHost=work.example\n");
  p.form.FormCreate({"work"});
  EXPECT_EQ(p.form.state().LanguageFile, "zweite.lng");
  EXPECT_EQ(p["Form1"].Caption(), "Quillmarsh - Profil: work");
  // ReadINI sets the server field's hint from the table: the language came first.
  EXPECT_EQ(p["SSHServer"].Hint(), "Rechnername");
  EXPECT_EQ(p["TabSheet1"].Caption(), "Zustand");
  EXPECT_EQ(p["ComboBox1"].items, std::vector<std::string>{"Deutsch"});
  // The language's lines go to the memo without a stamp, before the settings are read.
  const auto& memo = p["StatusMemo"].Lines();
  ASSERT_GE(memo.size(), 2u);
  EXPECT_EQ(memo[0], "Loading Language:");
  EXPECT_EQ(memo[1], "Language: Deutsch");
  // A switch uses the language's texts too.
  p.form.SwitchProfile("home");
  EXPECT_EQ(p["Form1"].Caption(), "Quillmarsh - Profil: home");
  // A language was chosen: the new, empty profile focuses the server field.
  EXPECT_EQ(p["Form1"].Text(), "SSHServer");
  EXPECT_FALSE(p["ComboBox1"].Checked());
}

TEST(Language, ChoosingALanguageStoresItAndKeepsTheRunningSessionsButtonCaption) {
  for (bool running : {true, false}) {
    SCOPED_TRACE(running ? "session running" : "no session");
    Program<FakeClock> p;
    p.dir.Write("deutsch.lng", LanguageFile({"Language: Deutsch", "Connect=Verbinden"}));
    if (running) {
      p.StartSessionAndWriteWork(false);
      ASSERT_EQ(p["Connect"].Caption(), "Disco&nnect");
    } else {
      p.form.FormCreate({});
    }
    p.form.ComboBox1DropDown();
    ASSERT_EQ(p["ComboBox1"].items, std::vector<std::string>{"Deutsch"});
    p["ComboBox1"].item_index = 0;
    p.form.ComboBox1Change();
    p.form.ComboBox1CloseUp();
    EXPECT_EQ(p.form.state().LanguageFile, "deutsch.lng");
    EXPECT_NE(p.dir.Read("quillmarsh_lng.ini").find("Language=deutsch.lng"), std::string::npos);
    EXPECT_EQ(p["Connect"].Caption(), running ? "Disco&nnect" : "Verbinden");
    EXPECT_TRUE(p.desktop.boxes.empty());
  }
}

TEST(Language, AChoiceThatCannotBeStoredIsShownInAMessageBox) {
  Program<FakeClock> p;
  p.dir.Write("deutsch.lng", LanguageFile({"Language: Deutsch"}));
  // A directory in the choice file's place cannot be written, not even by root.
  ASSERT_EQ(mkdir((p.dir.path() + "quillmarsh_lng.ini").c_str(), 0755), 0);
  p.form.FormCreate({});
  p.form.ComboBox1DropDown();
  p["ComboBox1"].item_index = 0;
  p.form.ComboBox1Change();
  ASSERT_EQ(p.desktop.boxes.size(), 1u);
  EXPECT_EQ(p.desktop.boxes[0].text, "Unable to write to " + p.dir.path() + "quillmarsh_lng.ini");
  EXPECT_EQ(p.desktop.boxes[0].icon, platform::MsgIcon::Error);
  // The language stays applied for this run.
  EXPECT_EQ(p.form.state().LanguageFile, "deutsch.lng");
}

TEST(ImportFromSshConfig, OffersTheConfigsConcreteHostsAndDoesNothingOnCancel) {
  Harness h;
  TempDir home;
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  setenv("HOME", home.path().c_str(), 1);
  std::filesystem::create_directories(home.path() + ".ssh");
  home.Write(".ssh/config", "Host web db\n  HostName x\nHost *.corp !bad\nHost=jump\n");
  h.form.ImportSsh1Click();  // the prompt is cancelled (no answer scripted)
  ASSERT_EQ(h.desktop.prompts.size(), 1u);
  EXPECT_EQ(h.desktop.prompts[0].caption, "Quillmarsh - Import from SSH config");
  EXPECT_EQ(h.desktop.prompts[0].prompt, "Host to import (web, db, jump):");
  EXPECT_TRUE(h.desktop.boxes.empty());
  EXPECT_FALSE(h.LoggedContaining("Switched to profile"));
  // Without a config there is nothing to offer, and the box says so.
  std::remove((home.path() + ".ssh/config").c_str());
  h.form.ImportSsh1Click();
  EXPECT_EQ(h.desktop.prompts.size(), 1u);
  ASSERT_EQ(h.desktop.boxes.size(), 1u);
  if (old_home)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace
}  // namespace qm::test
