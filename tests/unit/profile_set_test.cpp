// Several profiles kept by one program: the shared tray's picture, tooltip and menu, the
// per-profile switches, and the events that reach every profile, on scripted clients.
#include "ui/profile_set.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatcher.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/fakes.h"
#include "support/language_files.h"

namespace qm::test {
namespace {

using platform::MsgResult;
using ui::ProfileSet;

// Bundles what the set expects of a kept profile, a window and its desktop, with a scripted
// desktop underneath, so a test can queue answers for one profile and read the boxes, prompts and
// balloons that profile alone produced.
struct FakeKept : ui::KeptProfile {
  FakeKept(platform::Dispatcher& d, platform::Clock& clock, platform::ProcessLauncher& launcher,
           const std::string& dir, platform::NetworkWatch* network)
      : profile_desktop(scripted),
        tform({d, clock, profile_desktop, launcher, dir, network, nullptr}) {}
  ui::TForm1& form() override { return tform; }
  ui::ProfileDesktop& desktop() override { return profile_desktop; }
  // Declaration order matters: profile_desktop is built on scripted, and tform is handed
  // profile_desktop. Members are constructed from top to bottom and destroyed in reverse, so the
  // window goes before the desktops it was given.
  ScriptedDesktop scripted;
  ui::ProfileDesktop profile_desktop;
  ui::TForm1 tform;
};

// A program that keeps profiles: each made with a scripted desktop and a server, unless the
// test names the profile as one without one.
struct SetHarness {
  // Scripted time, unless a test needs several sessions' waits to overlap in real time.
  explicit SetHarness(bool real_time = false) : real_time(real_time) {}
  // Declared first because the initializers of time and launcher below read it.
  bool real_time;
  FakeClock clock;
  platform::SystemClock system_clock;
  // The cast gives both branches a common base type as lvalues, so this binds to one of the two
  // clocks above and copies neither. Code that must work in both modes has to use time, not clock.
  platform::Clock& time = real_time ? static_cast<platform::Clock&>(system_clock) : clock;
  platform::LoopDispatcher dispatcher{time};
  FakeLauncher launcher{real_time ? nullptr : &clock};
  TempDir dir;
  FakeNetworkWatch network;
  // Borrowed pointers: ownership goes to the set with the returned unique_ptr. Nothing here erases
  // an entry when a profile closes, so look up only profiles that are still open.
  std::map<std::string, FakeKept*> made;  // by prefix
  std::vector<std::string> refused;       // prefixes another program keeps
  std::vector<std::string> without_server;
  // Counts calls of the set's ended hook, so a test can tell one call from none or from several.
  int ended = 0;
  // Declared last because its hooks reach the members above through this. It is therefore also
  // destroyed first, while the dispatcher, clock and launcher its profiles were given still exist.
  ProfileSet set{dispatcher, Hooks()};

  ProfileSet::Hooks Hooks() {
    ProfileSet::Hooks hooks;
    // Builds one profile the way a program start would: settings file first, then FormCreate, then
    // the controls. For "work-" the file is work-quillmarsh.ini with the host srv-work, a name
    // tests can later look for in the client's arguments. A null result tells the set that the
    // profile is refused.
    hooks.make = [this](const std::string& prefix) -> std::unique_ptr<ui::KeptProfile> {
      for (const auto& r : refused)
        if (r == prefix) return nullptr;
      auto kept = std::make_unique<FakeKept>(dispatcher, time, launcher, dir.path(), &network);
      const std::string name = ProfileSet::NameOf(prefix);
      const bool has_server =
          std::find(without_server.begin(), without_server.end(), prefix) == without_server.end();
      const std::string ini = dir.path() + prefix + "quillmarsh.ini";
      // A file the test wrote beforehand is left alone, so a test can bring its own settings for a
      // profile.
      if (has_server && !platform::FileExists(ini))
        platform::WriteFileAtomic(ini, "[Connection]\r\nHost=srv-" + name + "\r\nUsername=usr\r\n");
      std::vector<std::string> args;
      // The default profile is started without an argument. Passing "default" would select the
      // prefix "default-", which is a different profile with a file of its own.
      if (!prefix.empty()) args.push_back(name);
      kept->tform.FormCreate(args);
      // Set after FormCreate, which loads the profile's settings into these same controls and
      // could otherwise replace the values.
      auto& c = kept->tform.controls();
      if (has_server) c["DecPass"].SetText("Pw-123");
      c["EnableLoopPing"].SetChecked(false);
      c["EnableEchoPing"].SetChecked(false);
      made[prefix] = kept.get();
      return kept;
    };
    hooks.ended = [this] { ++ended; };
    return hooks;
  }
  // Asks each running session to stop before waiting, so the waits overlap instead of adding up.
  // DoDisconnect returns before the worker is gone, so the dispatcher has to keep running until no
  // form has one; only then may the members be destroyed.
  ~SetHarness() {
    for (ui::TForm1* f : set.forms())
      if (f->connection().WorkerExists()) f->connection().DoDisconnect();
    RunUntil([&] {
      for (ui::TForm1* f : set.forms())
        if (f->connection().WorkerExists()) return false;
      return true;
    });
  }

  // Throws std::out_of_range for a prefix that was refused or not opened yet.
  ui::TForm1& Form(const std::string& prefix) { return made.at(prefix)->tform; }
  // Looks in the set's shared controls. Each form has a control called TrayIcon1 too, so
  // Tray("TrayIcon1") and Form(prefix).controls()["TrayIcon1"] are different objects and may hold
  // different tags.
  platform::Control& Tray(const std::string& name) { return set.controls()[name]; }
  bool RunUntil(const std::function<bool()>& pred, uint32_t ms = 10000) {
    return dispatcher.RunUntil(pred, ms);
  }
  void Settle() { dispatcher.ProcessEvents(); }
  // Lists the visible children of one menu, in order, as "Name=Caption". Hidden items are left
  // out, so one comparison covers order, visibility and text together.
  std::vector<std::string> Menu(const std::string& parent = "PopupMenu1") {
    std::vector<std::string> out;
    for (platform::Control* c : set.controls().ChildrenOf(parent))
      if (c->Visible()) out.push_back(c->Name() + "=" + c->Caption());
    return out;
  }
  // Queues a well-behaved client before connecting, since the launch needs a script, and waits
  // until this profile's own tray tag is 3, the connected picture. A failed ASSERT returns from
  // this helper only; the calling test carries on.
  void RunStable(const std::string& prefix) {
    launcher.Add(FakeScript{});
    Form(prefix).connection().DoConnect();
    ASSERT_TRUE(RunUntil([&] { return Form(prefix).controls()["TrayIcon1"].Tag() == 3; }));
  }
};

// A client that ends with a failure before it logs in.
FakeScript FailsAtOnce() {
  FakeScript fails;
  fails.exit_at_poll = 1;
  fails.exit_code = 1;
  fails.logs_in = false;
  return fails;
}

// Same format as SetHarness::Menu, but read from the window's own controls, so the shared menu and
// the window's menu can be compared directly.
std::vector<std::string> FormMenu(ui::TForm1& form) {
  std::vector<std::string> out;
  for (platform::Control* c : form.controls().ChildrenOf("PopupMenu1"))
    if (c->Visible()) out.push_back(c->Name() + "=" + c->Caption());
  return out;
}

TEST(ProfileSet, WithOneProfileTheTrayIsThatProfilesOwn) {
  SetHarness h;
  ASSERT_TRUE(h.set.Open("", ProfileSet::Show::AsAtStart));
  ui::TForm1& form = h.Form("");
  EXPECT_EQ(h.Menu(), FormMenu(form));
  EXPECT_EQ(h.Menu("Profiles1"), std::vector<std::string>({"NewProfile1=Create Profile",
                                                           "ImportSsh1=Import from SSH config...",
                                                           "N2=-", "TI_0=default"}));
  EXPECT_TRUE(h.Tray("TI_0").Checked());
  h.RunStable("");
  // Picture, hint and the menu's toggle follow the session, as the window's own tray does.
  EXPECT_EQ(h.Tray("TrayIcon1").Tag(), 3);
  EXPECT_EQ(h.Tray("TrayIcon1").Hint(), form.controls()["TrayIcon1"].Hint());
  EXPECT_EQ(h.Menu(), FormMenu(form));
  EXPECT_EQ(h.Tray("Connect1").Caption(), "Disco&nnect");
  // The menu's items are the window's: Disconnect ends its session.
  h.Tray("Connect1").Click();
  // The click only asks the session to stop; the worker ends later, while the dispatcher runs.
  ASSERT_TRUE(h.RunUntil([&] { return !form.connection().WorkerExists(); }));
  EXPECT_EQ(h.Tray("TrayIcon1").Tag(), 1);
  EXPECT_EQ(h.Tray("Connect1").Caption(), "Co&nnect");
}

TEST(ProfileSet, SeveralProfilesEachHaveTheirItemAndSwitchAtTheTop) {
  SetHarness h;
  ASSERT_TRUE(h.set.Open("", ProfileSet::Show::AsAtStart));
  ASSERT_TRUE(h.set.Open("work-", ProfileSet::Show::AsAtStart));
  // Lets queued events run before the menu is read.
  h.Settle();
  EXPECT_EQ(h.Menu(),
            std::vector<std::string>(
                {"KP_0=default: disconnected", "KP_1=work: disconnected", "N3=-",
                 "ConnectAll1=Connect all", "DisconnectAll1=Disconnect all", "N4=-", "Show1=Show",
                 "Connect1=Connect", "Profiles1=Profiles", "N1=-", "About1=About", "Exit1=Exit"}));
  EXPECT_EQ(h.Menu("KP_1"),
            std::vector<std::string>({"KP_1_Connect=Connect", "KP_1_Show=Show window",
                                      "KP_1_Close=Close this profile"}));
  EXPECT_EQ(h.Tray("TrayIcon1").Hint(), "default: disconnected\nwork: disconnected");

  // One profile's switch starts and stops that profile only.
  h.launcher.Add(FakeScript{});
  h.Tray("KP_1_Connect").Click();
  ASSERT_TRUE(h.RunUntil([&] { return h.Form("work-").controls()["TrayIcon1"].Tag() == 3; }));
  EXPECT_FALSE(h.Form("").connection().WorkerExists());
  EXPECT_EQ(h.Tray("KP_1").Caption(), "work: connected");
  EXPECT_EQ(h.Tray("KP_1_Connect").Caption(), "Disco&nnect");
  // Idle profiles do not hold the picture back: every one that should be up is.
  EXPECT_EQ(h.Tray("TrayIcon1").Tag(), 3);

  h.RunStable("");
  // The item is a toggle: with the session running, the same click that started it now stops it.
  h.Tray("KP_1_Connect").Click();
  ASSERT_TRUE(h.RunUntil([&] { return !h.Form("work-").connection().WorkerExists(); }));
  // The default profile was connected in between to show that stopping its neighbour leaves its
  // client running.
  EXPECT_TRUE(h.Form("").session().ClientRunning());
  EXPECT_EQ(h.Tray("TrayIcon1").Hint(), "default: connected\nwork: disconnected");
}

TEST(ProfileSet, ThePictureIsConnectingWhileAnyIsBusyAndIdleWhenNoneShouldBeUp) {
  struct Case {
    int first, second, picture;
  };
  SetHarness h;
  ASSERT_TRUE(h.set.Open("a-", ProfileSet::Show::AsAtStart));
  ASSERT_TRUE(h.set.Open("b-", ProfileSet::Show::AsAtStart));
  // A 2 in either profile wins, then a 3, and 1 remains only when both are 1. So 2,3 gives 2
  // because one is still busy, while 3,1 gives 3 because an idle profile does not count against a
  // connected one.
  for (const Case& c :
       {Case{1, 1, 1}, Case{3, 1, 3}, Case{3, 3, 3}, Case{2, 3, 2}, Case{1, 2, 2}, Case{2, 2, 2}}) {
    SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.second));
    h.Form("a-").controls()["TrayIcon1"].SetTag(c.first);
    h.Form("b-").controls()["TrayIcon1"].SetTag(c.second);
    // Read straight after the tags are set, with no turn of the event loop between, so the shared
    // picture has to follow a profile's change at once.
    EXPECT_EQ(h.Tray("TrayIcon1").Tag(), c.picture);
  }
}

TEST(ProfileSet, ChoosingAnotherProfileOpensItBesideTheRunningOne) {
  SetHarness h;
  // Written before the set opens anything, so the submenu can list a profile that is not kept yet.
  // The make hook finds the file and does not overwrite it.
  ASSERT_TRUE(platform::WriteFileAtomic(h.dir.path() + "work-quillmarsh.ini",
                                        "[Connection]\r\nHost=srv-work\r\nUsername=usr\r\n"));
  ASSERT_TRUE(h.set.Open("", ProfileSet::Show::AsAtStart));
  h.RunStable("");
  auto client = h.launcher.Last();
  // The submenu opens: the files are listed, the kept profile is marked.
  h.Tray("Profiles1").Click();
  // Three fixed items, Create Profile, Import and the separator, come before the entries, so the
  // profiles start at index 3.
  ASSERT_EQ(h.Menu("Profiles1").size(), 5u);
  EXPECT_EQ(h.Menu("Profiles1")[3], "TI_0=default");
  EXPECT_EQ(h.Menu("Profiles1")[4], "TI_1=work");
  EXPECT_TRUE(h.Tray("TI_0").Checked());
  EXPECT_FALSE(h.Tray("TI_1").Checked());

  h.Tray("TI_1").Click();
  h.Settle();
  ASSERT_EQ(h.set.size(), 2u);
  // The client taken before the switch is still the running one: opening a second profile neither
  // stopped nor restarted the first session.
  EXPECT_TRUE(client->IsRunning());
  EXPECT_TRUE(h.Form("").session().ClientRunning());
  ui::TForm1& work = h.Form("work-");
  EXPECT_EQ(work.controls()["SSHServer"].Text(), "srv-work");
  EXPECT_TRUE(work.controls()["Form1"].Visible());
  EXPECT_EQ(work.controls()["Form1"].Caption(), "Quillmarsh - Profile: work");
  // The window shown last is the one the single window's items act on.
  EXPECT_EQ(h.set.Current(), &work);
  EXPECT_EQ(h.Tray("Show1").Caption(), "Hide");
  // Choosing it again shows it; nothing is opened twice.
  h.Tray("Profiles1").Click();
  h.Tray("TI_1").Click();
  h.Settle();
  EXPECT_EQ(h.set.size(), 2u);
}

TEST(ProfileSet, AProfileAnotherProgramKeepsIsRefused) {
  SetHarness h;
  h.refused.push_back("work-");
  ASSERT_TRUE(h.set.Open("", ProfileSet::Show::AsAtStart));
  EXPECT_FALSE(h.set.Open("work-", ProfileSet::Show::AsAtStart));
  // A refused profile leaves no entry behind, and the one already kept is unaffected.
  EXPECT_EQ(h.set.size(), 1u);
}

TEST(ProfileSet, CloseThisProfileStopsItsSessionAndTheLastOneStays) {
  SetHarness h;
  ASSERT_TRUE(h.set.Open("", ProfileSet::Show::AsAtStart));
  ASSERT_TRUE(h.set.Open("work-", ProfileSet::Show::AsAtStart));
  h.RunStable("work-");
  // Taken before the close, so the client can still be asked once its profile has left the set.
  auto client = h.launcher.Last();
  h.Tray("KP_1_Close").Click();
  // The profile leaves the set only some time after the click, because its session has to be
  // stopped first.
  ASSERT_TRUE(h.RunUntil([&] { return h.set.size() == 1; }));
  EXPECT_FALSE(client->IsRunning());
  // Closing one of several profiles must not count as the end of the program.
  EXPECT_EQ(h.ended, 0);
  // Back at one profile, the KP_ items and the Connect all group are gone and the menu again
  // equals the window's own.
  EXPECT_EQ(h.Menu(), FormMenu(h.Form("")));
  // The last profile has no item of its own to close it: Exit ends it.
  h.set.Close(h.Form(""));
  h.Settle();
  EXPECT_EQ(h.set.size(), 1u);
  EXPECT_FALSE(h.Form("").Closing());
}

TEST(ProfileSet, ExitAsksOnceAndEndsOnlyAfterEveryWorker) {
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    SetHarness h;
    ASSERT_TRUE(h.set.Open("", ProfileSet::Show::AsAtStart));
    ASSERT_TRUE(h.set.Open("work-", ProfileSet::Show::AsAtStart));
    // Confirmation is switched on in both profiles, so a question asked per profile would show up
    // as a second box.
    for (auto* f : h.set.forms()) f->controls()["ConfirmClose"].SetChecked(true);
    h.RunStable("");
    h.RunStable("work-");
    auto& asker = h.made.at("work-")->scripted;
    // Queued before the click because the box opens and is answered inside it; the box counts are
    // checked right afterwards.
    asker.box_answers.push_back(yes ? MsgResult::Yes : MsgResult::No);
    h.Tray("Exit1").Click();
    EXPECT_EQ(asker.boxes.size(), 1u);
    EXPECT_TRUE(h.made.at("")->scripted.boxes.empty());
    if (!yes) {
      h.Settle();
      EXPECT_EQ(h.ended, 0);
      EXPECT_TRUE(h.Form("").session().ClientRunning());
      EXPECT_TRUE(h.Form("work-").session().ClientRunning());
      // After No both sessions still run; the harness destructor stops them.
      continue;
    }
    // The wait stops as soon as the hook has been called, so the checks below see the state at
    // that point: each form closed, no worker left and no client running. Calling the hook any
    // earlier would fail them.
    ASSERT_TRUE(h.RunUntil([&] { return h.ended > 0; }));
    EXPECT_EQ(h.ended, 1);
    for (auto* f : h.set.forms()) {
      EXPECT_TRUE(f->Closed());
      EXPECT_FALSE(f->connection().WorkerExists());
    }
    for (const auto& client : h.launcher.All()) EXPECT_FALSE(client->IsRunning());
  }
}

TEST(ProfileSet, SuspendStopsEveryProfileAndResumeBringsBackThoseThatConnectAtStart) {
  SetHarness h;
  ASSERT_TRUE(h.set.Open("", ProfileSet::Show::AsAtStart));
  ASSERT_TRUE(h.set.Open("work-", ProfileSet::Show::AsAtStart));
  // Resume reconnects by this setting, so both profiles need it to come back.
  h.Form("").controls()["ConnectOnStartup"].SetChecked(true);
  h.Form("work-").controls()["ConnectOnStartup"].SetChecked(true);
  h.RunStable("");
  h.RunStable("work-");
  h.set.PrepareForSleep(true);
  ASSERT_TRUE(h.RunUntil([&] { return !h.set.AnyWorker(); }));
  for (const auto& client : h.launcher.All()) EXPECT_FALSE(client->IsRunning());
  // One script for each of the two profiles, queued once the old workers are gone and before the
  // wake-up call that launches the new clients.
  h.launcher.Add(FakeScript{});
  h.launcher.Add(FakeScript{});
  h.set.PrepareForSleep(false);
  ASSERT_TRUE(h.RunUntil([&] {
    return h.Form("").controls()["TrayIcon1"].Tag() == 3 &&
           h.Form("work-").controls()["TrayIcon1"].Tag() == 3;
  }));
  EXPECT_EQ(h.Tray("TrayIcon1").Tag(), 3);
}

TEST(ProfileSet, AProfileWaitingForItsPasswordSaysSoOnceAndItsPromptNamesIt) {
  SetHarness h;
  ASSERT_TRUE(h.set.Open("", ProfileSet::Show::AsAtStart));
  ASSERT_TRUE(h.set.Open("work-", ProfileSet::Show::AsAtStart));
  ui::TForm1& work = h.Form("work-");
  // The harness filled in a password; clearing it makes the connection stop and ask for one.
  work.controls()["DecPass"].SetText("");
  auto& scripted = h.made.at("work-")->scripted;
  // What the tray says while the prompt is open.
  std::string seen_while_open, tooltip_while_open;
  // Runs while the prompt is open. The texts have to be captured here, because by the time the
  // wait below returns the item already reads "work: connected".
  scripted.on_prompt = [&] {
    seen_while_open = h.Tray("KP_1").Caption();
    tooltip_while_open = h.Tray("TrayIcon1").Hint();
  };
  scripted.prompt_answers.push_back({true, "Typed-1"});
  h.launcher.Add(FakeScript{});
  work.connection().DoConnect();
  ASSERT_TRUE(h.RunUntil([&] { return work.controls()["TrayIcon1"].Tag() == 3; }));
  ASSERT_EQ(scripted.prompts.size(), 1u);
  EXPECT_EQ(scripted.prompts[0].caption, "Quillmarsh - Password Needed (profile work)");
  EXPECT_EQ(seen_while_open, "work: needs its password");
  EXPECT_EQ(tooltip_while_open, "default: disconnected\nwork: needs its password");
  ASSERT_EQ(scripted.balloons.size(), 1u);
  EXPECT_EQ(scripted.balloons[0].first, "Quillmarsh (profile work)");
  EXPECT_EQ(h.Tray("KP_1").Caption(), "work: connected");
}

TEST(ProfileSet, ARetryDelayCountsDownInTheProfilesItem) {
  SetHarness h;
  ASSERT_TRUE(h.set.Open("", ProfileSet::Show::AsAtStart));
  ASSERT_TRUE(h.set.Open("work-", ProfileSet::Show::AsAtStart));
  ui::TForm1& work = h.Form("work-");
  work.controls()["ReconnectOnFailure"].SetChecked(true);
  work.controls()["RetryDelay"].SetText("5");
  const FakeScript fails = FailsAtOnce();
  h.launcher.Add(fails);
  // Collects each new caption of the item, skipping immediate repeats. The subscription is made
  // before connecting so that the first step of the countdown is not missed.
  std::vector<std::string> seen;
  h.Tray("KP_1").Subscribe([&](platform::Control& c, platform::Change what) {
    if (what == platform::Change::Caption && (seen.empty() || seen.back() != c.Caption()))
      seen.push_back(c.Caption());
  });
  work.connection().DoConnect();
  // Waiting for "1 s" stops the test inside the delay, after the count has passed "5 s" and before
  // another client is launched. That is why one failing script is enough and the picture is still
  // 2.
  ASSERT_TRUE(h.RunUntil([&] {
    return std::find(seen.begin(), seen.end(), "work: reconnecting in 1 s") != seen.end();
  }));
  EXPECT_NE(std::find(seen.begin(), seen.end(), "work: reconnecting in 5 s"), seen.end());
  EXPECT_EQ(h.Tray("TrayIcon1").Tag(), 2);
  work.connection().DoDisconnect();
  ASSERT_TRUE(h.RunUntil([&] { return !work.connection().WorkerExists(); }));
  EXPECT_EQ(h.Tray("KP_1").Caption(), "work: disconnected");
}

TEST(ProfileSet, ALanguageChosenInOneWindowIsEveryWindowsAndTheMenus) {
  SetHarness h;
  // The shipped file is copied into the directory the profiles use, where the drop-down handler
  // can find it.
  ASSERT_TRUE(platform::WriteFileAtomic(h.dir.path() + "deutsch.lng",
                                        FileBytes(ShippedLanguagePath("deutsch.lng"))));
  ASSERT_TRUE(h.set.Open("", ProfileSet::Show::AsAtStart));
  ASSERT_TRUE(h.set.Open("work-", ProfileSet::Show::AsAtStart));
  h.RunStable("work-");
  h.Settle();
  ui::TForm1& first = h.Form("");
  // The list must be filled before a choice is made: LanguageFileSlots and the box's items run in
  // parallel, so the position of deutsch.lng in the slots is also its index in the box.
  first.ComboBox1DropDown();
  auto& box = first.controls()["ComboBox1"];
  const auto& slots = first.language_context().language.LanguageFileSlots;
  const auto german = std::find(slots.begin(), slots.end(), "deutsch.lng");
  ASSERT_NE(german, slots.end());
  box.item_index = static_cast<int>(german - slots.begin());
  box.SetText(box.items.at(static_cast<size_t>(box.item_index)));
  // The choice is made through the first window only. What follows checks the second window and
  // the shared menu, neither of which was touched directly.
  first.ComboBox1Change();
  h.Settle();
  ui::TForm1& work = h.Form("work-");
  EXPECT_EQ(work.state().LanguageFile, "deutsch.lng");
  EXPECT_EQ(work.controls()["ConnectOnStartup"].Caption(), "Beim Start verbinden");
  // Its session runs: its button keeps saying what it does now.
  EXPECT_EQ(work.controls()["Connect"].Caption(), work.messages()[18]);
  EXPECT_EQ(h.Tray("ConnectAll1").Caption(), "Alle verbinden");
  EXPECT_EQ(h.Tray("KP_1_Show").Caption(), "Fenster zeigen");
  EXPECT_EQ(h.Tray("KP_1").Caption(), "work: verbunden");
}

TEST(ProfileSet, TheMenuAndTooltipOfSeveralProfilesSpeakTheChosenLanguage) {
  SetHarness h;
  // Texts taken from this language file carry marks, and UnmarkedProse returns what is left
  // without them. An empty result therefore means that the whole text came from the language file.
  h.dir.Write("pseudo.lng", PseudoLanguageBytes());
  h.dir.Write("quillmarsh_lng.ini", "[Language]\nLanguage=pseudo.lng\n");
  ASSERT_TRUE(h.set.Open("", ProfileSet::Show::AsAtStart));
  ASSERT_TRUE(h.set.Open("work-", ProfileSet::Show::AsAtStart));
  h.Form("work-").controls()["DecPass"].SetText("");
  // A cancelled prompt leaves this profile without a session while the other is connected, so the
  // menu and tooltip have to word two different states.
  h.made.at("work-")->scripted.prompt_answers.push_back({false, ""});
  h.RunStable("");
  h.Form("work-").connection().DoConnect();
  h.Settle();
  int walked = 0;
  // Parents still to visit. Each item found is pushed as a possible parent before the checks that
  // skip it, so the children of hidden items are walked as well.
  std::vector<std::string> parents = {"PopupMenu1"};
  while (!parents.empty()) {
    const std::string parent = parents.back();
    parents.pop_back();
    for (platform::Control* item : h.set.controls().ChildrenOf(parent)) {
      parents.push_back(item->Name());
      // The profiles' own names are names, not texts.
      if (!item->Visible() || item->Caption() == "-" || item->Name().rfind("TI_", 0) == 0) continue;
      ++walked;
      EXPECT_EQ(UnmarkedProse(item->Caption()), "") << item->Name() << " \"" << item->Caption();
    }
  }
  // Guards against a walk that finds next to nothing and so passes without checking any text.
  EXPECT_GE(walked, 15);
  const std::string tooltip = h.Tray("TrayIcon1").Hint();
  for (const std::string& line : platform::SplitLines(tooltip))
    EXPECT_EQ(UnmarkedProse(line), "") << line;
  EXPECT_EQ(platform::SplitLines(tooltip).size(), 2u) << tooltip;
}

TEST(ProfileSet, ALongRetryDelayEndsAtReconnectNowAndAtDisconnect) {
  SetHarness h(/*real_time=*/true);
  ASSERT_TRUE(h.set.Open("", ProfileSet::Show::AsAtStart));
  ui::TForm1& form = h.Form("");
  form.controls()["ReconnectOnFailure"].SetChecked(true);
  form.controls()["RetryDelay"].SetText("60");
  const FakeScript fails = FailsAtOnce();
  // One failure for the first connection and one for the attempt that Reconnect now starts.
  h.launcher.Add(fails);
  h.launcher.Add(fails);
  form.connection().DoConnect();
  // Each wait below ends long before the minute would.
  ASSERT_TRUE(h.RunUntil([&] { return form.session().RetrySecondsLeft > 0; }));
  EXPECT_TRUE(h.Tray("ReconnectNow1").Visible());
  h.Tray("ReconnectNow1").Click();
  // RunUntil gives up after 10 seconds by default, so a second launch within it shows that the
  // click cut the 60-second delay short.
  ASSERT_TRUE(h.RunUntil([&] { return h.launcher.Launches() == 2; }));
  ASSERT_TRUE(h.RunUntil([&] { return form.session().RetrySecondsLeft > 0; }));
  form.connection().DoDisconnect();
  ASSERT_TRUE(h.RunUntil([&] { return !form.connection().WorkerExists(); }));
  // Disconnecting during the second delay ends the worker without a third attempt.
  EXPECT_EQ(h.launcher.Launches(), 2);
  EXPECT_FALSE(h.Tray("ReconnectNow1").Visible());
}

TEST(ProfileSet, OneProfilesRetryDelayDoesNotHoldAnothersBack) {
  SetHarness h(/*real_time=*/true);
  ASSERT_TRUE(h.set.Open("a-", ProfileSet::Show::AsAtStart));
  ASSERT_TRUE(h.set.Open("b-", ProfileSet::Show::AsAtStart));
  ui::TForm1& a = h.Form("a-");
  ui::TForm1& b = h.Form("b-");
  // Delays of 1 and 3 seconds: the second profile starts waiting later and for longer, so the
  // first must retry while the second is still counting.
  for (auto [form, delay] : {std::pair{&a, "1"}, std::pair{&b, "3"}}) {
    form->controls()["ReconnectOnFailure"].SetChecked(true);
    form->controls()["RetryDelay"].SetText(delay);
  }
  const FakeScript fails = FailsAtOnce();
  // Used up in launch order: the first failure goes to profile a, the second to b, and the client
  // that stays up to a's retry, which comes before b's.
  h.launcher.Add(fails);
  h.launcher.Add(fails);
  h.launcher.Add(FakeScript{});
  // Counts the launches whose arguments mention the host. The break counts a launch once even if
  // the host appears in several of its arguments.
  const auto launches_of = [&](const std::string& host) {
    int n = 0;
    for (int i = 0; i < h.launcher.Launches(); ++i) {
      const auto argv = h.launcher.Argv(i);
      for (const auto& arg : argv)
        if (arg.find(host) != std::string::npos) {
          ++n;
          break;
        }
    }
    return n;
  };
  a.connection().DoConnect();
  ASSERT_TRUE(h.RunUntil([&] { return a.session().RetrySecondsLeft > 0; }));
  // The second profile fails while the first waits out its short delay, and waits longer.
  b.connection().DoConnect();
  ASSERT_TRUE(h.RunUntil([&] { return b.session().RetrySecondsLeft > 0; }));
  ASSERT_TRUE(h.RunUntil([&] { return launches_of("srv-a") == 2; }));
  // When a has launched twice, b must still be at its first launch and counting down. If the
  // delays were waited out one inside the other, a could not retry until b's longer one was over.
  EXPECT_EQ(launches_of("srv-b"), 1);
  EXPECT_GT(b.session().RetrySecondsLeft, 0);
  // The longer delay still runs out and tries again.
  ASSERT_TRUE(h.RunUntil([&] { return launches_of("srv-b") == 2; }));
}

}  // namespace
}  // namespace qm::test
