// One tray program keeping two profiles, as a user meets it: `quillmarsh`, then
// `quillmarsh work` on the same desktop session, each profile with its own forward through the
// real plink to a real sshd on loopback, and the shared StatusNotifierItem menu clicked as a
// panel clicks it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <regex>
#include <string>
#include <vector>

#include "support/e2e_fixture.h"
#include "support/extra_sshd.h"
#include "support/mock_logind.h"
#include "support/panel_session.h"
#include "support/spawn.h"
#include "support/tray_program.h"

namespace qm::test {
namespace {

// Each test fills one TwoProfiles: Write lays down the profiles, forwards and host keys, then
// StartBoth runs the program and a second start, and returns once both menu entries say connected.
// Write has to come first, because the profiles connect as soon as they are loaded. From there the
// tests look at the program only from outside: menu labels, tooltip, notifications, plink
// children, log files, and bytes sent through the forwards. The two listening ports tell the
// profiles apart, since both forwards end at the same echo server.
constexpr int kDefaultForward = 64331;
constexpr int kWorkForward = 64332;
constexpr const char* kLine = "TWO-PROFILES|29";

// The whole line must come back with its newline, so a port that merely accepts the connection
// does not count as carrying traffic.
bool Carries(int port) {
  return EchoThrough(port, kLine, 3000) == std::string(kLine) + "\n";
}

// The plink of `program` whose local forward listens on `port`; -1 when none does.
pid_t PlinkOf(pid_t program, int port) {
  const std::string forward = "127.0.0.1:" + std::to_string(port) + ":";
  for (pid_t p : ChildrenNamed(program, "plink"))
    if (Has(Slurp("/proc/" + std::to_string(p) + "/cmdline"), forward)) return p;
  // Callers assert that the first pid they keep is above 0; otherwise a later comparison could
  // pass as -1 against -1.
  return -1;
}

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "[" + l + "] ";
  return out;
}

// The profiles "default" and "work" in one program directory, each connecting at start with
// a forward of its own and a log of its own, and the program that keeps them.
struct TwoProfiles {
  // Members are destroyed in reverse order after the destructor's body has run, so the program is
  // ended before its directories and then the desktop session go away.
  PanelSession panel;
  TrayProgramDir h;
  // Both log paths are built from h, so they must stay declared after it.
  std::string default_log = h.dir.path() + "default.log";
  std::string work_log = h.dir.path() + "work.log";
  // A test that has reaped the program sets this back to -1; otherwise the destructor would signal
  // a pid that may by then belong to another process.
  pid_t pid = -1;

  // This also runs when an ASSERT leaves a test early, so a failed test does not leave the program
  // or its plinks running.
  ~TwoProfiles() { KillWithChildren(pid); }

  // "work" logs in on `work_port`; `host_keys` is plink's cache for both.
  void Write(const std::string& work_port, const std::string& host_keys) {
    // ConfirmClose=0 lets Exit from the menu end the program without a question, and the endless
    // retries every 2 seconds keep work trying while its server is away.
    const std::string common =
        "AutoStart=1\nEnableLoopPing=0\nEnableEchoPing=0\nVerbose=1\nConfirmClose=0\n"
        "Reconnect=1\nRetryForever=1\nRetryDelay=2\n";
    const std::string login = FixtureLoginIni(424242, 17);
    h.dir.Write("quillmarsh.ini", login + "FullPathLogfile=" + default_log + "\n" + common);
    // The newlines on both sides make the pattern match a whole Port line, not a key that merely
    // ends in "Port". Without a match the text stays as it is, and work would quietly log in on
    // default's port.
    h.dir.Write("work-quillmarsh.ini", std::regex_replace(login, std::regex("\nPort=[0-9]+\n"),
                                                          "\nPort=" + work_port + "\n") +
                                           "FullPathLogfile=" + work_log + "\n" + common);
    const std::string echo = ":127.0.0.1:" + Fx("QM_ECHO_PORT") + "\n";
    h.dir.Write("localports.txt", "127.0.0.1:" + std::to_string(kDefaultForward) + echo);
    h.dir.Write("work-localports.txt", "127.0.0.1:" + std::to_string(kWorkForward) + echo);
    // With the keys already cached, plink does not ask about an unknown host key, a question
    // nobody here would answer.
    h.puttydir.Write("sshhostkeys", host_keys);
  }

  // `quillmarsh`, then `quillmarsh work`, on the panel's session: one program, both profiles
  // connected.
  void StartBoth(const std::vector<std::string>& extra_env = {}) {
    // An ASSERT in here returns only from StartBoth, not from the test that called it.
    const std::string why = panel.Start();
    ASSERT_EQ(why, "") << "the test's desktop session did not start";
    std::vector<std::string> env = panel.Env();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    pid = h.Start({}, env);
    ASSERT_GT(pid, 0);
    // The second start must find the first program running on the session bus, so it waits until
    // the item is on the panel.
    ASSERT_TRUE(WaitUntil([&] { return !panel.Menu().empty(); }, 20000))
        << "no item on the panel\n"
        << panel.PythonErrors() << h.Err();

    const std::string out = h.dir.path() + "second.out", err = h.dir.path() + "second.err";
    // This start goes through Spawn and not h.Start, so it is told here where Write put the host
    // keys.
    env.push_back("PUTTYDIR=" + h.puttydir.path());
    const pid_t second = Spawn({h.bin, "work"}, out, err, env);
    ASSERT_GT(second, 0);
    const auto status = WaitExit(second, 20000);
    // A second start that stays running would be a tray program of its own, so it is ended with
    // its children before the assertion fails.
    if (!status) KillWithChildren(second);
    ASSERT_TRUE(status && WIFEXITED(*status)) << Slurp(err);
    // Status 0 means the running program took the profile over; a start that is refused leaves
    // with another status.
    EXPECT_EQ(WEXITSTATUS(*status), 0) << Slurp(err);

    ASSERT_TRUE(WaitUntil(
        [&] {
          const auto top = panel.TopLabels();
          // The size check guards both indexes and also asks for at least one entry after the two
          // profiles.
          return top.size() > 2 && top[0] == "default: connected" && top[1] == "work: connected";
        },
        40000))
        << Why();
    EXPECT_TRUE(ProcessExists(pid));
  }

  // The label of the menu entry of the profile `name` ("work: connected"); empty when none.
  std::string EntryOf(const std::string& name) {
    // rfind from position 0 is a prefix test, and the added ": " keeps "work" from matching a
    // profile called "workshop".
    for (const auto& label : panel.TopLabels())
      if (label.rfind(name + ": ", 0) == 0) return label;
    return "";
  }
  // GoogleTest evaluates a streamed message only on failure, so the menu and logs are read at that
  // moment and cost nothing in a passing run.
  std::string Why() {
    return "menu: " + Joined(panel.TopLabels()) + "\n--- default's log\n" + Slurp(default_log) +
           "\n--- work's log\n" + Slurp(work_log) + "\n--- standard error\n" + h.Err();
  }
};

std::string SeededHostKeys() {
  return Slurp(Fx("QM_SEEDED_PUTTYDIR") + "/sshhostkeys");
}

TEST(SeveralProfiles, ASecondStartIsKeptBesideTheFirstAndEachSwitchesOnItsOwnUntilExit) {
  QM_REQUIRE_FIXTURE();
  TwoProfiles t;
  t.Write(Fx("QM_PORT"), SeededHostKeys());
  t.StartBoth();
  // Stops the test when an ASSERT inside StartBoth failed, as that one could not.
  if (HasFatalFailure()) return;

  // Two sessions of one program, each forward carrying its own traffic.
  EXPECT_EQ(ChildrenNamed(t.pid, "plink").size(), 2u);
  // The pids are kept to show later that default's plink is still the same process and not a quick
  // replacement.
  const pid_t default_plink = PlinkOf(t.pid, kDefaultForward);
  const pid_t work_plink = PlinkOf(t.pid, kWorkForward);
  ASSERT_GT(default_plink, 0) << t.Why();
  ASSERT_GT(work_plink, 0) << t.Why();
  EXPECT_TRUE(Carries(kDefaultForward));
  EXPECT_TRUE(Carries(kWorkForward));
  EXPECT_TRUE(Has(t.panel.ToolTip(), "default: connected\nwork: connected")) << t.panel.ToolTip();
  std::vector<std::string> submenu;
  // If no entry has this label, submenu stays empty and the comparison below fails.
  for (const auto& e : t.panel.Menu())
    if (e.label == "work: connected") submenu = e.children;
  EXPECT_EQ(submenu, (std::vector<std::string>{"Disconnect", "Show window", "Close this profile"}));

  // Disconnect from work's own submenu: work goes down, default stays as it was.
  ASSERT_TRUE(t.panel.Click("work: connected", "Disconnect")) << t.panel.PythonErrors();
  ASSERT_TRUE(WaitUntil([&] { return t.EntryOf("work") == "work: disconnected"; }, 15000))
      << t.Why();
  EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(work_plink); }, 5000))
      << "work's plink " << work_plink << " is still there";
  EXPECT_FALSE(Carries(kWorkForward));
  EXPECT_EQ(t.EntryOf("default"), "default: connected");
  // Comparing the whole list shows both that work's plink has gone without a successor and that
  // default's was not restarted.
  EXPECT_EQ(ChildrenNamed(t.pid, "plink"), std::vector<pid_t>{default_plink});
  EXPECT_TRUE(Carries(kDefaultForward));
  EXPECT_TRUE(Has(Slurp(t.work_log), "] Manually terminated")) << t.Why();
  EXPECT_FALSE(Has(Slurp(t.default_log), "Manually terminated")) << t.Why();
  EXPECT_TRUE(Has(t.panel.ToolTip(), "default: connected\nwork: disconnected"))
      << t.panel.ToolTip();

  // Connect from the same submenu brings work back beside default.
  ASSERT_TRUE(t.panel.Click("work: disconnected", "Connect")) << t.panel.PythonErrors();
  ASSERT_TRUE(WaitUntil([&] { return t.EntryOf("work") == "work: connected"; }, 30000)) << t.Why();
  EXPECT_TRUE(WaitUntil([&] { return Carries(kWorkForward); }, 10000)) << t.Why();
  EXPECT_EQ(PlinkOf(t.pid, kDefaultForward), default_plink);

  // Exit from the menu ends both sessions and the program.
  const std::vector<pid_t> clients = ChildrenNamed(t.pid, "plink");
  ASSERT_EQ(clients.size(), 2u) << t.Why();
  ASSERT_TRUE(t.panel.Click("Exit")) << t.panel.PythonErrors();
  const auto status = WaitExit(t.pid, 20000);
  ASSERT_TRUE(status.has_value()) << "still running 20 s after Exit\n" << t.Why();
  // WaitExit has reaped the program, so the pid is given up before the next ASSERT can leave the
  // test.
  t.pid = -1;
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status << "\n" << t.Why();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << t.Why();
  // The plinks are children of the program, not of the test, so they cannot be waited for and are
  // polled instead.
  for (pid_t client : clients)
    EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(client); }, 5000)) << "plink " << client;
  EXPECT_FALSE(Carries(kDefaultForward));
  EXPECT_FALSE(Carries(kWorkForward));
  EXPECT_TRUE(Has(Slurp(t.default_log), "] Manually terminated")) << t.Why();
  // One comes from the Disconnect click and one from Exit.
  EXPECT_EQ(Occurrences(Slurp(t.work_log), "] Manually terminated"), 2) << t.Why();
}

TEST(SeveralProfiles, AServerGoingAwayChangesOnlyItsProfileAndItsNotificationNamesIt) {
  QM_REQUIRE_FIXTURE();
  const int work_port = std::stoi(Fx("QM_PORT")) + 9;
  // Declared before t and so destroyed after it: the program is gone before its server is.
  ExtraSshd work_server(work_port);
  const std::string up = work_server.Start();
  ASSERT_EQ(up, "") << "the second sshd did not start";
  TwoProfiles t;
  t.Write(std::to_string(work_port), SeededHostKeys() + work_server.HostKeyLine());
  t.StartBoth();
  if (HasFatalFailure()) return;
  // Without this, the later check that work's forward carries nothing would prove nothing.
  ASSERT_TRUE(Carries(kWorkForward)) << t.Why();
  const pid_t default_plink = PlinkOf(t.pid, kDefaultForward);
  ASSERT_GT(default_plink, 0) << t.Why();
  // Nothing was lost yet: nothing was notified.
  EXPECT_TRUE(t.panel.Notifications().empty());

  work_server.Stop();
  std::vector<PanelSession::Notification> said;
  ASSERT_TRUE(WaitUntil([&] { return !(said = t.panel.Notifications()).empty(); }, 30000))
      << t.Why();
  // Work's session reconnects; default's is untouched.
  ASSERT_TRUE(WaitUntil(
      [&] {
        // Any label but "connected" will do while work retries; an empty one is a missing entry,
        // not a lost connection.
        const std::string work = t.EntryOf("work");
        return !work.empty() && work != "work: connected";
      },
      15000))
      << t.Why();
  EXPECT_EQ(t.EntryOf("default"), "default: connected");
  EXPECT_EQ(PlinkOf(t.pid, kDefaultForward), default_plink);
  EXPECT_TRUE(Carries(kDefaultForward));
  EXPECT_FALSE(Carries(kWorkForward));
  EXPECT_FALSE(Has(Slurp(t.default_log), "Disconnected")) << t.Why();

  // Read again now that work has left the connected state, to show that the loss was notified once
  // only.
  said = t.panel.Notifications();
  ASSERT_EQ(said.size(), 1u) << said.back().summary;
  EXPECT_EQ(said[0].summary.rfind("Quillmarsh", 0), 0u) << said[0].summary;
  const std::string named = " (profile work)";
  // The size test comes first because the subtraction is unsigned and would wrap on a shorter
  // summary. The suffix has 15 characters, so a summary of 30 is compared from position 15.
  EXPECT_TRUE(said[0].summary.size() > named.size() &&
              said[0].summary.compare(said[0].summary.size() - named.size(), named.size(), named) ==
                  0)
      << said[0].summary;
  EXPECT_TRUE(Has(said[0].body, "is down")) << said[0].body;
  EXPECT_TRUE(Has(said[0].body, "@127.0.0.1")) << said[0].body;

  // The server back: work is reached again, default has not moved.
  ASSERT_EQ(work_server.Start(), "");
  ASSERT_TRUE(WaitUntil([&] { return t.EntryOf("work") == "work: connected"; }, 30000)) << t.Why();
  EXPECT_TRUE(WaitUntil([&] { return Carries(kWorkForward); }, 10000)) << t.Why();
  EXPECT_EQ(PlinkOf(t.pid, kDefaultForward), default_plink);
  // The user hears that it is back, again named after its profile; of default, nothing.
  ASSERT_TRUE(WaitUntil([&] { return (said = t.panel.Notifications()).size() >= 2; }, 10000));
  EXPECT_EQ(said.size(), 2u);
  EXPECT_TRUE(Has(said[1].summary, "back")) << said[1].summary;
  for (const auto& n : said) {
    EXPECT_TRUE(Has(n.summary, "(profile work)")) << n.summary;
    EXPECT_FALSE(Has(n.summary, "default")) << n.summary;
  }
}

TEST(SeveralProfiles, SleepStopsBothProfilesAndTheResumeBringsBothBack) {
  QM_REQUIRE_FIXTURE();
  MockLogind logind;
  ASSERT_TRUE(logind.Start()) << "dbus-daemon or dbusmock (python3-dbusmock) did not start: "
                              << logind.Errors();
  TwoProfiles t;
  t.Write(Fx("QM_PORT"), SeededHostKeys());
  t.StartBoth(logind.Env());
  if (HasFatalFailure()) return;
  const std::vector<pid_t> clients = ChildrenNamed(t.pid, "plink");
  ASSERT_EQ(clients.size(), 2u) << t.Why();
  EXPECT_TRUE(Carries(kDefaultForward));
  EXPECT_TRUE(Carries(kWorkForward));
  // logind holds a suspend back only for those with a delay lock, so the program must have its
  // lock before the sleep is announced.
  EXPECT_TRUE(WaitUntil([&] { return logind.HoldsDelay("Quillmarsh"); }, 5000))
      << logind.Inhibitors().value_or("");

  ASSERT_TRUE(logind.PrepareForSleep(true));
  for (const std::string* log : {&t.default_log, &t.work_log})
    EXPECT_TRUE(WaitUntil(
        [&] {
          const std::string text = Slurp(*log);
          const size_t entering = text.find("] Entering hibernate/standby");
          // Searching from the sleep message onwards keeps an earlier termination from counting as
          // the one caused by the sleep.
          return entering != std::string::npos &&
                 text.find("] Manually terminated", entering) != std::string::npos;
        },
        15000))
        << *log << "\n"
        << t.Why();
  for (pid_t client : clients)
    EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(client); }, 5000)) << "plink " << client;
  EXPECT_TRUE(WaitUntil(
      [&] {
        return t.EntryOf("default") == "default: disconnected" &&
               t.EntryOf("work") == "work: disconnected";
      },
      10000))
      << t.Why();
  EXPECT_FALSE(Carries(kDefaultForward));
  EXPECT_FALSE(Carries(kWorkForward));
  // Both tunnels are down: the suspend may go on.
  EXPECT_TRUE(WaitUntil([&] { return !logind.HoldsDelay("Quillmarsh"); }, 5000))
      << logind.Inhibitors().value_or("");
  EXPECT_TRUE(ProcessExists(t.pid)) << "the program ended with the suspended sessions";

  ASSERT_TRUE(logind.PrepareForSleep(false));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return t.EntryOf("default") == "default: connected" &&
               t.EntryOf("work") == "work: connected";
      },
      40000))
      << t.Why();
  for (const std::string* log : {&t.default_log, &t.work_log}) {
    EXPECT_TRUE(Has(Slurp(*log), "] Returned from hibernate/standby")) << *log;
    // One is from the start and one from the resume. The log is read without waiting, so this
    // relies on the line being written by the time the menu says connected.
    EXPECT_EQ(Occurrences(Slurp(*log), "] Connection is stable"), 2) << Slurp(*log);
  }
  EXPECT_TRUE(WaitUntil([&] { return Carries(kDefaultForward) && Carries(kWorkForward); }, 10000))
      << t.Why();
  EXPECT_EQ(ChildrenNamed(t.pid, "plink").size(), 2u);
  // The lock was released for the suspend and must be taken again, or the next sleep would not
  // wait for the tunnels to close.
  EXPECT_TRUE(WaitUntil([&] { return logind.HoldsDelay("Quillmarsh"); }, 5000))
      << logind.Inhibitors().value_or("");

  // An unhandled SIGTERM would kill the program, and WIFEXITED would then be false; status 0 shows
  // that it shut down by itself.
  ASSERT_EQ(kill(t.pid, SIGTERM), 0);
  const auto status = WaitExit(t.pid, 15000);
  ASSERT_TRUE(status.has_value()) << "still running 15 s after SIGTERM\n" << t.Why();
  t.pid = -1;
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace qm::test
