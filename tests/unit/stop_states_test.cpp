// A stop asked for in any state of a session completes: the end of the system session (the
// signals), Exit, a suspend and a profile switch, whether they arrive at the top of the loop
// or nested inside a step the worker waits for (the retry delay, reading output, a question
// box, Finish).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatcher.h"
#include "support/fakes.h"
#include "support/harness.h"
#include "ui/form.h"

namespace qm::test {
namespace {

// A scripted desktop whose boxes and prompts let events run while they are open, as a real
// modal loop does.
struct ModalDesktop : ScriptedDesktop {
  std::function<void()> while_open;
  using ScriptedDesktop::MessageBox;
  platform::MsgResult MessageBox(const std::string& text, const std::string& caption,
                                 platform::MsgIcon icon, platform::MsgButtons buttons,
                                 platform::MsgResult default_button) override {
    if (while_open) while_open();
    return ScriptedDesktop::MessageBox(text, caption, icon, buttons, default_button);
  }
  bool InputPrompt(const std::string& mask, const std::string& caption, const std::string& prompt,
                   std::string& value) override {
    if (while_open) while_open();
    return ScriptedDesktop::InputPrompt(mask, caption, prompt, value);
  }
};

// Fake time, but each sleep also yields a little real time, so that waits bounded in rounds
// (the profile switch gives a finishing worker 21 of them) leave the worker thread a chance.
struct YieldingClock : FakeClock {
  void SleepMs(uint32_t ms) override {
    FakeClock::SleepMs(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(ms, 3)));
  }
};

struct Rig : BasicHarness<ModalDesktop, YieldingClock> {
  int closed = 0;
  bool stop_ran = false;
  bool stop_ran_nested = false;

  Rig() {
    form.AfterCreate();
    form.SetOnClosed([this] { ++closed; });
  }
  // Queues the request; it runs wherever events are let run next.
  void PostRequest(const std::function<void(Rig&)>& request) {
    dispatcher.Post([this, request] {
      stop_ran = true;
      stop_ran_nested = dispatcher.InHandOver();
      request(*this);
    });
  }
  // Queues the request when the status log receives a line containing `part`.
  void RequestOnLine(const std::string& part, const std::function<void(Rig&)>& request) {
    form.log().SetLineObserver(
        [this, part, request, posted = false](const std::string& line) mutable {
          if (posted || line.find(part) == std::string::npos) return;
          posted = true;
          PostRequest(request);
        });
  }
};

bool HasArg(const std::vector<std::string>& argv, const std::string& arg) {
  return std::find(argv.begin(), argv.end(), arg) != argv.end();
}

struct Request {
  const char* name;
  std::function<void(Rig&)> ask;
  // The request has been carried out.
  std::function<bool(Rig&)> done;
  // What else it must have done.
  std::function<void(Rig&)> check;
};

bool WorkerGone(Rig& r) {
  return !r.form.connection().WorkerExists();
}

void ClosedAfterTheSession(Rig& r) {
  EXPECT_EQ(r.closed, 1);
  EXPECT_TRUE(r.form.Closed());
  EXPECT_EQ(r.Texts().back(), "Done");
  if (r.launcher.Last()) {
    EXPECT_FALSE(r.launcher.Last()->IsRunning());
  }
}

std::vector<Request> Requests() {
  return {
      {"SIGTERM or the session's end", [](Rig& r) { r.form.SystemStop(); }, WorkerGone,
       ClosedAfterTheSession},
      {"Exit, confirmed",
       [](Rig& r) {
         r.form.controls()["ConfirmClose"].SetChecked(true);
         r.desktop.box_answers.push_front(platform::MsgResult::Yes);
         r.form.Exit1Click();
       },
       WorkerGone,
       [](Rig& r) {
         EXPECT_TRUE(std::any_of(r.desktop.boxes.begin(), r.desktop.boxes.end(),
                                 [](const auto& b) { return b.text == "Close Quillmarsh?"; }));
         ClosedAfterTheSession(r);
       }},
      {"suspend", [](Rig& r) { r.form.PrepareForSleep(true); }, WorkerGone,
       [](Rig& r) {
         EXPECT_TRUE(r.Logged("Entering hibernate/standby"));
         EXPECT_EQ(r.closed, 0);
         EXPECT_TRUE(r.Logged("Done"));
         if (r.launcher.Last()) {
           EXPECT_FALSE(r.launcher.Last()->IsRunning());
         }
       }},
      {"profile switch", [](Rig& r) { r.form.SwitchProfile("other"); },
       // The other profile connects on start-up: its session follows the stopped one.
       [](Rig& r) {
         int n = r.launcher.Launches();
         return n > 0 && HasArg(r.launcher.Argv(n - 1), "other-srv") &&
                r.launcher.Last()->IsRunning();
       },
       [](Rig& r) {
         EXPECT_EQ(r.form.state().BaseCaption, "Quillmarsh - Profile: other");
         EXPECT_EQ(r.closed, 0);
         // Only the newest client runs.
         EXPECT_TRUE(r.form.connection().WorkerExists());
       }},
  };
}

// A port on 127.0.0.1 that accepts connections (into its backlog) and never answers.
struct SilentListener {
  int fd = -1;
  int port = 0;
  SilentListener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 4) == 0) {
      socklen_t len = sizeof a;
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      port = ntohs(a.sin_port);
    }
  }
  ~SilentListener() { close(fd); }
};

struct State {
  const char* name;
  bool nested;  // the request runs inside a step the worker waits for
  // Sets the session up and arranges for the request to be asked in this state.
  std::function<void(Rig&, const std::function<void(Rig&)>&)> arrange;
};

const char* kHostKeyWarning =
    "The server's host key is not cached in the registry. You have no\r\n"
    "guarantee that the server is the computer you think it is.\r\n"
    "Store key in cache? (y/n, Return cancels connection, i for more info) ";

std::vector<State> States() {
  return {
      {"launching", false,
       [](Rig& r, const std::function<void(Rig&)>& ask) {
         r.launcher.Add(FakeScript{});
         r.form.controls()["TrayIcon1"].Subscribe(
             [&r, ask](platform::Control& tray, platform::Change what) {
               if (what == platform::Change::Hint && !r.stop_ran &&
                   tray.Hint().rfind("Connecting to", 0) == 0)
                 r.PostRequest(ask);
             });
         r.form.connection().DoConnect();
       }},
      {"running, not yet stable", false,
       [](Rig& r, const std::function<void(Rig&)>& ask) {
         r.launcher.Add(FakeScript{});
         r.form.connection().DoConnect();
         ASSERT_TRUE(
             r.RunUntil([&] { return r.launcher.Last() && r.launcher.Last()->Polls() >= 3; }));
         r.PostRequest(ask);
       }},
      {"stable", false,
       [](Rig& r, const std::function<void(Rig&)>& ask) {
         r.launcher.Add(FakeScript{});
         r.form.connection().DoConnect();
         ASSERT_TRUE(r.RunUntil([&] { return r.Logged("Connection is stable"); }));
         r.PostRequest(ask);
       }},
      {"password prompt open", true,
       [](Rig& r, const std::function<void(Rig&)>& ask) {
         r.launcher.Add(FakeScript{});
         r.form.controls()["DecPass"].SetText("");
         r.desktop.while_open = [&r, ask] {
           if (r.stop_ran) return;
           r.PostRequest(ask);
           r.dispatcher.ProcessEvents();
         };
         r.form.connection().DoConnect();
       }},
      {"retry delay", true,
       [](Rig& r, const std::function<void(Rig&)>& ask) {
         r.form.controls()["ReconnectOnFailure"].SetChecked(true);
         r.form.controls()["RetryDelay"].SetText("30");
         FakeScript failing;
         failing.exit_at_poll = 1;
         failing.exit_code = 1;
         r.launcher.Add(failing);
         r.RequestOnLine("Reconnecting in 30 second(s)", ask);
         r.form.connection().DoConnect();
       }},
      {"output being read", true,
       [](Rig& r, const std::function<void(Rig&)>& ask) {
         FakeScript chatty;
         chatty.output_at_poll[1] = "first\r\nsecond\r\nthird\r\n";
         r.launcher.Add(chatty);
         r.RequestOnLine("plink.exe: first", ask);
         r.form.connection().DoConnect();
       }},
      {"host-key question open", true,
       [](Rig& r, const std::function<void(Rig&)>& ask) {
         FakeScript asking;
         asking.output_at_poll[1] = kHostKeyWarning;
         r.launcher.Add(asking);
         r.desktop.while_open = [&r, ask] {
           if (r.stop_ran) return;
           r.PostRequest(ask);
           r.dispatcher.ProcessEvents();
         };
         r.form.connection().DoConnect();
       }},
      {"probe running", false,
       [](Rig& r, const std::function<void(Rig&)>& ask) {
         static SilentListener echo;  // the probe connects and waits for an answer
         ASSERT_GT(echo.port, 0);
         r.form.controls()["EnableEchoPing"].SetChecked(true);
         r.form.controls()["PingPort"].SetText(std::to_string(echo.port));
         // The listener stands in for the forward the scripted client does not make.
         r.form.connection_context().port_held = [](const std::string&, int) {
           return std::optional<platform::PortHolder>();
         };
         r.launcher.Add(FakeScript{});
         r.RequestOnLine("Connection is stable", ask);
         r.form.connection().DoConnect();
       }},
      {"Finish", true,
       [](Rig& r, const std::function<void(Rig&)>& ask) {
         FakeScript clean;
         clean.exit_at_poll = 2;
         clean.exit_code = 0;
         r.launcher.Add(clean);
         r.RequestOnLine("Done", ask);
         r.form.connection().DoConnect();
       }},
  };
}

TEST(StopInEveryState, CompletesWhereverItArrives) {
  for (const State& state : States()) {
    for (const Request& request : Requests()) {
      SCOPED_TRACE(std::string(request.name) + " while " + state.name);
      Rig r;
      // The other profile, for the switch: it has a server and connects on start-up.
      r.dir.Write("other-quillmarsh.ini",
                  "[Connection]\nHost=other-srv\nUsername=u\nAutoStart=1\nEnableLoopPing=0\n");
      r.desktop.prompt_answers.push_back({true, "typed-pw"});
      r.desktop.prompt_answers.push_back({true, "typed-pw"});
      state.arrange(r, request.ask);
      if (HasFatalFailure()) return;
      ASSERT_TRUE(r.RunUntil([&] { return r.stop_ran; })) << "the state was never reached";
      EXPECT_EQ(r.stop_ran_nested, state.nested) << "the request ran somewhere else than meant";
      ASSERT_TRUE(r.RunUntil([&] { return request.done(r); })) << "the stop never completed";
      request.check(r);
    }
  }
}

// The answer typed into a prompt that a stop interrupted is not acted on: nothing is saved
// and no client is launched.
TEST(StopInEveryState, AStopWhileThePasswordPromptIsOpenWinsOverTheAnswer) {
  for (bool suspend : {false, true}) {
    SCOPED_TRACE(suspend ? "suspend" : "SIGTERM");
    Rig r;
    r.form.controls()["DecPass"].SetText("");
    r.desktop.prompt_answers.push_back({true, "typed-pw"});
    r.desktop.while_open = [&r, suspend] {
      if (suspend)
        r.form.PrepareForSleep(true);
      else
        r.form.SystemStop();
    };
    r.form.connection().DoConnect();
    ASSERT_TRUE(r.RunUntil([&] { return !r.form.connection().WorkerExists(); }));
    EXPECT_EQ(r.launcher.Launches(), 0);
    EXPECT_FALSE(std::ifstream(r.dir.path() + "quillmarsh.ini").good());
    EXPECT_TRUE(r.Logged("Done"));
  }
}

// A stop that arrives while start-up lets events run is carried out when start-up ends: no
// session starts after it, and nothing is saved.
TEST(StopInEveryState, ASignalDuringStartUpEndsTheProgramWithoutASession) {
  FakeClock clock;
  platform::LoopDispatcher dispatcher{clock};
  ScriptedDesktop desktop;
  FakeLauncher launcher{&clock};
  TempDir dir;
  // Start-up lists the profiles, letting events run between them.
  for (const char* p : {"a", "b", "c"})
    dir.Write(std::string(p) + "-quillmarsh.ini", "[Connection]\nHost=srv\n");
  dir.Write("quillmarsh.ini", "[Connection]\nHost=srv\nUsername=u\nAutoStart=1\n");
  const std::string before = dir.Read("quillmarsh.ini");
  ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path()}};
  int closed = 0;
  form.SetOnClosed([&] { ++closed; });
  bool ran_during_startup = false;
  dispatcher.Post([&] {
    ran_during_startup = true;
    form.SystemStop();
  });
  form.FormCreate({});
  ASSERT_TRUE(ran_during_startup);
  EXPECT_EQ(closed, 0);  // start-up finishes first
  form.AfterCreate();
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(form.Closed());
  EXPECT_FALSE(form.connection().WorkerExists());
  dispatcher.RunUntil([] { return false; }, 50);
  EXPECT_EQ(launcher.Launches(), 0);
  EXPECT_EQ(dir.Read("quillmarsh.ini"), before);
}

}  // namespace
}  // namespace qm::test
