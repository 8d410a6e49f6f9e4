// Servers and networks that misbehave, against the real plink and both real servers the
// fixture runs (OpenSSH's sshd and dropbear): one test a row. Each row checks the status
// lines the user reads, how often plink is launched meanwhile (the "Launching: " lines), and,
// where the fault is lifted, how long until a forward carries traffic again. The figures are
// printed as "[figures] ..." lines.
//   ctest --test-dir build -L e2e -R Misbehaving          (the whole table, about six minutes)
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "settings/message_table.h"
#include "settings/scramble.h"
#include "support/e2e_fixture.h"
#include "support/spawn.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr const char* kEchoLine = "MISB|77";
constexpr const char* kStable = "Connection is stable";
constexpr const char* kLaunching = "Launching: ";
constexpr const char* kOtpPrompt = "One-time code: ";

const settings::MessageTable& Messages() {
  static const settings::MessageTable m = [] {
    settings::MessageTable t;
    t.SetBuiltIn();
    return t;
  }();
  return m;
}

// Entry n with every value as a wildcard: the line the program builds from it, whatever
// values it puts in.
std::regex EntryPattern(int n) {
  const std::string text = Messages()[n];
  std::string re;
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      re += "(.+)";
      ++i;
      continue;
    }
    if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) re += '\\';
    re += ch;
  }
  return std::regex(re);
}

bool IsEntry(const std::string& line, int n) {
  return std::regex_search(line, EntryPattern(n));
}

enum class Server { Sshd, Dropbear };

std::string Name(Server s) {
  return s == Server::Sshd ? "sshd" : "dropbear";
}
std::string ServerPort(Server s) {
  return Fx(s == Server::Sshd ? "QM_PORT" : "QM_DROPBEAR_PORT");
}
std::string SlowPort(Server s) {
  return Fx(s == Server::Sshd ? "QM_SLOW_SSHD_PORT" : "QM_SLOW_DROPBEAR_PORT");
}
std::string ServerLog(Server s) {
  return Fx(s == Server::Sshd ? "QM_SSHD_LOG" : "QM_DROPBEAR_LOG");
}
// The line each server logs for one refused password.
std::string RefusedLoginLine(Server s) {
  return s == Server::Sshd ? "Failed password for " + Fx("QM_USER")
                           : "Bad password attempt for '" + Fx("QM_USER") + "'";
}
bool Control(Server s, const std::string& action) {
  return FixtureScript(s == Server::Sshd ? "sshd.sh" : "dropbear.sh", action);
}
bool Fault(const std::string& args) {
  return FixtureScript("fault.sh", args);
}

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

double Seconds(Steady::time_point since) {
  return std::chrono::duration<double>(Steady::now() - since).count();
}

void Figures(const std::string& row, const std::string& what) {
  std::printf("[figures] %s: %s\n", row.c_str(), what.c_str());
  std::fflush(stdout);
}

std::string RowName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// The server's own log from the moment the row began.
struct ServerLogMark {
  std::string path;
  size_t at;
  explicit ServerLogMark(Server s) : path(ServerLog(s)), at(Slurp(path).size()) {}
  std::string Since() const {
    const std::string all = Slurp(path);
    return all.size() > at ? all.substr(at) : "";
  }
};

// The real plink, found on PATH as the program would find it.
std::string RealPlink() {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  for (size_t at = 0; at <= dirs.size();) {
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    const std::string candidate = dirs.substr(at, end - at) + "/plink";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "/usr/bin/plink";
}

// A "plink" in the program's directory (which the program prefers to the one on PATH) that
// notes each launch in the file "launches" there, then becomes the real plink.
void CountLaunches(const std::string& dir) {
  const std::string wrapper = dir + "plink";
  std::ofstream(wrapper) << "#!/bin/sh\necho \"$$\" >>'" << dir << "launches'\nexec '"
                         << RealPlink() << "' \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all, fs::perm_options::replace);
}

int LaunchesIn(const std::string& dir) {
  return Occurrences(Slurp(dir + "launches"), "\n");
}

// The tray program's session on the real plink, with the fixture's host keys known.
struct Tray {
  // The status lines also go to a log file, which another thread may read while the program
  // runs (the window's memo is the main thread's alone).
  TempDir logs;
  std::string log_path = logs.path() + "status.log";
  LiveProgram p;
  explicit Tray(const std::string& ini, const std::string& port)
      : p(ini + "FullPathLogfile=" + log_path + "\n") {
    CountLaunches(p.dir.path());
    fs::copy_file(Fx("QM_SEEDED_PUTTYDIR") + "/sshhostkeys", p.puttydir.path() + "sshhostkeys",
                  fs::copy_options::overwrite_existing);
    p["SSHPort"].SetText(port);
    p["BeVerbose"].SetChecked(false);
    p["ReconnectOnFailure"].SetChecked(true);
    p["RetryForever"].SetChecked(true);
    p["RetryDelay"].SetText("1");
  }
  int Launches() { return LaunchesIn(p.dir.path()); }
  int Matching(int entry) {
    int n = 0;
    for (const auto& t : p.Texts()) n += IsEntry(t, entry);
    return n;
  }
  bool WaitEntry(int entry, uint32_t ms) {
    return p.RunUntil([&] { return Matching(entry) > 0; }, ms);
  }
  // Runs the program for a while, whatever happens.
  void Run(uint32_t ms) {
    p.RunUntil([] { return false; }, ms);
  }
  bool Carries(int port) {
    return EchoThrough(port, kEchoLine, 500) == std::string(kEchoLine) + "\n";
  }
  // Seconds until the forward on `port` carries a line again, or nothing within `ms`.
  std::optional<double> TimeToTraffic(int port, uint32_t ms) {
    const auto from = Steady::now();
    if (!p.RunUntil([&] { return Carries(port); }, ms)) return std::nullopt;
    return Seconds(from);
  }
  void Forward(int port) {
    p["LocalTunnels"].SetText("127.0.0.1:" + std::to_string(port) +
                              ":127.0.0.1:" + Fx("QM_ECHO_PORT"));
  }
  void LoopProbes(int ping_port, int32_t interval, int32_t pause) {
    p["EnableLoopPing"].SetChecked(true);
    p["PingPort"].SetText(std::to_string(ping_port));
    p.form.state().PingInterval = interval;
    p.form.state().PingPause = pause;
  }
  // No probe between the end of a client and the next "Connection is stable", and no counter
  // past the limit: the monitor rests while a client logs in.
  ::testing::AssertionResult NoProbeBeforeStable() {
    bool logging_in = false;
    for (const auto& t : p.Texts()) {
      if (t.rfind(kLaunching, 0) == 0 || t == Messages()[61] || t.rfind("Reconnecting in", 0) == 0)
        logging_in = true;
      if (t == kStable) logging_in = false;
      if (logging_in && t.rfind("Ping timeout", 0) == 0)
        return ::testing::AssertionFailure() << "\"" << t << "\" before the login was done\n"
                                             << p.Dump();
      if (t.find("Counter: 4") != std::string::npos)
        return ::testing::AssertionFailure() << "\"" << t << "\"\n" << p.Dump();
    }
    return ::testing::AssertionSuccess();
  }
};

// The INI lines every row starts from: a short login limit keeps the rows short.
std::string BaseIni(int login_timeout = 5) {
  return "LoginTimeout=" + std::to_string(login_timeout) + "\n";
}

// ---- rows without a server speaking SSH ------------------------------------------------

TEST(Misbehaving, AServerThatAcceptsAndNeverSpeaksSshIsAFailedLoginNotAStableTunnel) {
  QM_REQUIRE_FIXTURE();
  Tray t(BaseIni(), Fx("QM_SILENT_PORT"));
  t.Forward(64700);
  t.LoopProbes(64760, 1000, 1000);
  t.p.Connect();
  const auto start = Steady::now();
  ASSERT_TRUE(t.WaitEntry(62, 15000)) << t.p.Dump();
  const double first = Seconds(start);
  t.Run(13000);
  const double spent = Seconds(start);
  const int launches = t.Launches();
  Figures(RowName(), "first login limit line after " + std::to_string(first) + " s; " +
                         std::to_string(launches) + " launches in " + std::to_string(spent) +
                         " s (" + std::to_string(launches * 60 / spent) + "/min)");
  EXPECT_FALSE(t.p.Logged(kStable)) << t.p.Dump();
  EXPECT_FALSE(t.p.LoggedContaining("Ping timeout")) << t.p.Dump();
  EXPECT_EQ(t.Matching(76), 0) << t.p.Dump();
  EXPECT_EQ(t.Matching(63), 0) << t.p.Dump();
  // One line per attempt, each after the 5 s limit, then the 1 s delay.
  EXPECT_GE(first, 4.5);
  EXPECT_LE(first, 9.0);
  EXPECT_LE(launches, static_cast<int>(spent / 6.0) + 1) << t.p.Dump();
  EXPECT_GE(launches, static_cast<int>(spent / 6.0) - 1) << t.p.Dump();
  EXPECT_GE(t.Matching(62), 2) << t.p.Dump();
  // The probe port never moves: no probe ran.
  EXPECT_FALSE(t.p.LoggedContaining("probing through port")) << t.p.Dump();
}

TEST(Misbehaving, ANameThatDoesNotResolveIsRetriedAtTheRetryDelay) {
  QM_REQUIRE_FIXTURE();
  Tray t(BaseIni(), Fx("QM_PORT"));
  t.p["SSHServer"].SetText("qm-no-such-host.invalid");
  t.p["RetryDelay"].SetText("2");
  t.Forward(64701);
  t.p.Connect();
  const auto start = Steady::now();
  t.Run(6500);
  const double spent = Seconds(start);
  const int launches = t.Launches();
  Figures(RowName(), std::to_string(launches) + " launches in " + std::to_string(spent) + " s (" +
                         std::to_string(launches * 60 / spent) + "/min)");
  EXPECT_TRUE(t.p.LoggedContaining("Unable to open connection")) << t.p.Dump();
  EXPECT_TRUE(t.p.LoggedContaining("Reconnecting in 2 second(s)")) << t.p.Dump();
  EXPECT_FALSE(t.p.Logged(kStable)) << t.p.Dump();
  EXPECT_FALSE(t.p.Logged("Sending password")) << t.p.Dump();
  EXPECT_EQ(t.Matching(62) + t.Matching(63), 0) << t.p.Dump();
  // Each attempt ends at once: one launch per 2 s delay.
  EXPECT_GE(launches, static_cast<int>(spent / 2.5)) << t.p.Dump();
  EXPECT_LE(launches, static_cast<int>(spent / 2.0) + 1) << t.p.Dump();
}

TEST(Misbehaving, AClosedPortIsRetriedAtTheRetryDelay) {
  QM_REQUIRE_FIXTURE();
  // A port bound and never listened on refuses every connection.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  Tray t(BaseIni(), std::to_string(ntohs(a.sin_port)));
  t.p["RetryDelay"].SetText("2");
  t.Forward(64702);
  t.p.Connect();
  const auto start = Steady::now();
  t.Run(6500);
  const double spent = Seconds(start);
  const int launches = t.Launches();
  Figures(RowName(), std::to_string(launches) + " launches in " + std::to_string(spent) + " s (" +
                         std::to_string(launches * 60 / spent) + "/min)");
  EXPECT_TRUE(t.p.LoggedContaining("Connection refused")) << t.p.Dump();
  EXPECT_TRUE(t.p.LoggedContaining("Reconnecting in 2 second(s)")) << t.p.Dump();
  EXPECT_FALSE(t.p.Logged(kStable)) << t.p.Dump();
  EXPECT_EQ(t.Matching(62), 0) << t.p.Dump();
  EXPECT_GE(launches, static_cast<int>(spent / 2.5)) << t.p.Dump();
  EXPECT_LE(launches, static_cast<int>(spent / 2.0) + 1) << t.p.Dump();
}

// ---- rows against each server -----------------------------------------------------------

class MisbehavingServer : public ::testing::TestWithParam<Server> {
 protected:
  Server server() const { return GetParam(); }
  // Forward and probe ports of this row on this server, apart from every other row's.
  int Port(int base) const { return base + (GetParam() == Server::Sshd ? 0 : 20); }
};

std::string ServerName(const ::testing::TestParamInfo<Server>& info) {
  return info.param == Server::Sshd ? "Sshd" : "Dropbear";
}

TEST_P(MisbehavingServer, QuickProbesASevenSecondLoginAndAFifteenSecondHangComeBack) {
  QM_REQUIRE_FIXTURE();
  Tray t(BaseIni(60), SlowPort(server()));
  const int fwd = Port(64703);
  t.Forward(fwd);
  t.LoopProbes(Port(64762), 200, 2000);
  t.p.Connect();
  const auto start = Steady::now();
  ASSERT_TRUE(t.p.WaitFor(kStable, 40000)) << t.p.Dump();
  const double first_stable = Seconds(start);
  ASSERT_TRUE(t.TimeToTraffic(fwd, 5000)) << t.p.Dump();
  // The login took the proxy's seven seconds, and the tunnel was not called stable before.
  EXPECT_GE(first_stable, std::stod(Fx("QM_SLOW_LOGIN_S")));
  const int access = t.p.IndexOf("plink.exe: Access granted");
  if (access >= 0) {
    EXPECT_LT(access, t.p.IndexOf(kStable)) << t.p.Dump();
  }

  ASSERT_TRUE(Fault("hang " + Name(server()))) << "no session to hang";
  struct Resume {
    ~Resume() { Fault("resume"); }
  } resume;
  const int before = t.Launches();
  // The hang lasts 15 s; meanwhile a new client may log in past the hung session.
  const auto hung = Steady::now();
  std::optional<double> during_hang;
  t.p.RunUntil(
      [&] {
        if (!during_hang && t.Launches() > before && t.Carries(fwd)) during_hang = Seconds(hung);
        return Seconds(hung) >= 15.0;
      },
      16000);
  ASSERT_TRUE(Fault("resume"));
  const int during = t.Launches() - before;
  const std::optional<double> back = t.TimeToTraffic(fwd, 45000);
  Figures(RowName(),
          "first stable after " + std::to_string(first_stable) + " s; " + std::to_string(during) +
              " launches in the 15 s hang; traffic " +
              (during_hang ? std::to_string(*during_hang) + " s into the hang, and " : "") +
              (back ? std::to_string(*back) + " s" : "not back within 45 s") +
              " after the hang ended");
  ASSERT_TRUE(back) << t.p.Dump();
  EXPECT_LE(*back, 30.0);
  EXPECT_TRUE(t.p.Logged(Messages()[61])) << t.p.Dump();
  // The new client logs in undisturbed: one relaunch, maybe two, never one each few seconds.
  EXPECT_GE(during, 1) << t.p.Dump();
  EXPECT_LE(during, 2) << t.p.Dump();
  EXPECT_TRUE(t.NoProbeBeforeStable());
  EXPECT_EQ(t.Matching(76), 0) << t.p.Dump();
}

TEST_P(MisbehavingServer, AWrongStoredPasswordIsSentOnceAndTheUserIsAsked) {
  QM_REQUIRE_FIXTURE();
  ServerLogMark log(server());
  Tray t(BaseIni(), ServerPort(server()));
  const int fwd = Port(64704);
  t.Forward(fwd);
  t.p["DecPass"].SetText("not-the-password");
  t.p.desktop.prompt_answers.push_back({true, Fx("QM_PASSWORD")});
  t.p.Connect();
  const auto start = Steady::now();
  ASSERT_TRUE(t.p.WaitFor(kStable, 40000)) << t.p.Dump();
  const std::optional<double> back = t.TimeToTraffic(fwd, 5000);
  t.Run(3000);
  const std::string server_log = log.Since();
  Figures(RowName(), std::to_string(Occurrences(server_log, RefusedLoginLine(server()))) +
                         " refused logins on the server; " + std::to_string(t.Launches()) +
                         " launches; stable after " + std::to_string(Seconds(start)) + " s");
  ASSERT_TRUE(back) << t.p.Dump();
  EXPECT_EQ(t.Matching(64), 1) << t.p.Dump();
  // The question names the refusal, and the typed password logged in.
  ASSERT_EQ(t.p.desktop.prompts.size(), 1u) << t.p.Dump();
  const auto& q = t.p.desktop.prompts[0];
  EXPECT_TRUE(IsEntry(q.prompt, 66) || IsEntry(q.caption, 66)) << q.caption << " / " << q.prompt;
  EXPECT_EQ(q.mask, "*");
  // The wrong one was sent once, the typed one once; the server saw one refusal.
  EXPECT_GE(t.p.Count("Sending password"), 1) << t.p.Dump();
  EXPECT_LE(t.p.Count("Sending password"), 2) << t.p.Dump();
  EXPECT_EQ(Occurrences(server_log, RefusedLoginLine(server())), 1) << server_log;
  EXPECT_LE(t.Launches(), 2) << t.p.Dump();
  EXPECT_FALSE(t.p.LoggedContaining(Fx("QM_PASSWORD")));
  EXPECT_FALSE(t.p.LoggedContaining("not-the-password"));
}

TEST_P(MisbehavingServer, AWrongStoredPasswordWithTheQuestionCancelledIsNotSentAgain) {
  QM_REQUIRE_FIXTURE();
  ServerLogMark log(server());
  Tray t(BaseIni(), ServerPort(server()));
  t.p["DecPass"].SetText("not-the-password");
  t.p.desktop.prompt_answers.push_back({false, ""});
  t.p.Connect();
  ASSERT_TRUE(t.WaitEntry(64, 20000)) << t.p.Dump();
  // Reconnect and RetryForever are on: nothing may try the same password again.
  t.Run(8000);
  const std::string server_log = log.Since();
  Figures(RowName(), std::to_string(Occurrences(server_log, RefusedLoginLine(server()))) +
                         " refused logins in 8 s; " + std::to_string(t.Launches()) + " launches");
  EXPECT_EQ(Occurrences(server_log, RefusedLoginLine(server())), 1) << server_log;
  EXPECT_EQ(t.p.Count("Sending password"), 1) << t.p.Dump();
  EXPECT_EQ(t.Launches(), 1) << t.p.Dump();
  EXPECT_FALSE(t.p.Logged(kStable)) << t.p.Dump();
  EXPECT_EQ(t.p.desktop.prompts.size(), 1u) << t.p.Dump();
}

// A port another program of this user holds: named with its holder, and plink not launched
// until it is free; then the tunnel comes up on its own.
TEST_P(MisbehavingServer, ALocalForwardWhosePortIsHeldIsNamedAndComesUpOnceFree) {
  QM_REQUIRE_FIXTURE();
  const int fwd = Port(64705);
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(fwd));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(listen(holder, 8), 0);
  struct Closer {
    int& fd;
    ~Closer() {
      if (fd >= 0) close(fd);
    }
  } closer{holder};
  Tray t(BaseIni(), ServerPort(server()));
  t.Forward(fwd);
  t.p.Connect();
  ASSERT_TRUE(t.WaitEntry(70, 10000)) << t.p.Dump();
  t.Run(5000);
  // The line names the port, this program and its pid.
  std::string line;
  for (const auto& x : t.p.Texts())
    if (IsEntry(x, 70)) line = x;
  EXPECT_NE(line.find(std::to_string(fwd)), std::string::npos) << line;
  EXPECT_NE(line.find(Comm(getpid())), std::string::npos) << line;
  EXPECT_NE(line.find(std::to_string(getpid())), std::string::npos) << line;
  // No client ran, the attempts failed and are retried, nothing was called stable.
  EXPECT_EQ(t.Launches(), 0) << t.p.Dump();
  EXPECT_FALSE(t.p.Logged(kStable)) << t.p.Dump();
  EXPECT_TRUE(t.p.LoggedContaining("Reconnecting in 1 second(s)")) << t.p.Dump();
  const int held_lines = t.Matching(70);

  close(holder);
  holder = -1;
  const std::optional<double> back = t.TimeToTraffic(fwd, 20000);
  Figures(RowName(), std::to_string(held_lines) +
                         " held-port lines in about 5 s, no launch; "
                         "traffic " +
                         (back ? std::to_string(*back) + " s" : "not back") +
                         " after the port was freed");
  ASSERT_TRUE(back) << t.p.Dump();
  EXPECT_LE(*back, 10.0);
}

// The same with a holder of another user (the fixture's test user): not named, as its
// process is none of ours to read.
TEST(Misbehaving, ALocalForwardWhosePortAnotherUserHoldsSaysSoAndComesUpOnceFree) {
  QM_REQUIRE_FIXTURE();
  const int fwd = 64717;
  TempDir logs;
  Started holder;
  holder.pid = Spawn(
      {"setpriv", "--reuid=" + Fx("QM_USER"), "--regid=" + Fx("QM_USER"), "--clear-groups", "socat",
       "TCP-LISTEN:" + std::to_string(fwd) + ",bind=127.0.0.1,reuseaddr,fork", "EXEC:cat"},
      logs.path() + "out", logs.path() + "err", {});
  ASSERT_GT(holder.pid, 0);
  ASSERT_TRUE(WaitUntil(
      [&] { return EchoThrough(fwd, kEchoLine, 500) == std::string(kEchoLine) + "\n"; }, 5000))
      << Slurp(logs.path() + "err");
  Tray t(BaseIni(), Fx("QM_PORT"));
  t.Forward(fwd);
  t.p.Connect();
  ASSERT_TRUE(t.WaitEntry(71, 10000)) << t.p.Dump();
  t.Run(3000);
  std::string line;
  for (const auto& x : t.p.Texts())
    if (IsEntry(x, 71)) line = x;
  EXPECT_NE(line.find(std::to_string(fwd)), std::string::npos) << line;
  EXPECT_EQ(t.Matching(70), 0) << t.p.Dump();
  EXPECT_EQ(t.Launches(), 0) << t.p.Dump();
  EXPECT_FALSE(t.p.Logged(kStable)) << t.p.Dump();
  kill(holder.pid, SIGTERM);
  WaitExit(holder.pid, 5000);
  holder.pid = -1;
  const std::optional<double> back = t.TimeToTraffic(fwd, 20000);
  Figures(RowName(), std::to_string(t.Matching(71)) +
                         " held-port lines in about 3 s, no launch; "
                         "traffic " +
                         (back ? std::to_string(*back) + " s" : "not back") +
                         " after the holder ended");
  ASSERT_TRUE(back) << t.p.Dump();
  EXPECT_LE(*back, 10.0);
}

// A line into a local forward that reaches the server's held port, caught here at the end of
// the remote forward.
bool ThroughServer(int port, LineCatcher& catcher) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string line = std::string(kEchoLine) + "\n";
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
            write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
            catcher.Catch(1500) == line;
  close(fd);
  return ok;
}

// The server's own port, held there: the forward is named as refused, the hint counts the
// forwards up, and the retries wait longer each time instead of relaunching every second.
void RemoteForwardHeld(Server server, bool verbose, int fwd, int back_port, bool check_hint) {
  ASSERT_TRUE(Fault("hold-remote on"));
  struct Free {
    bool done = false;
    void Now() {
      if (!done) Fault("hold-remote off");
      done = true;
    }
    ~Free() { Now(); }
  } free_port;
  Tray t(BaseIni(), ServerPort(server));
  t.p["BeVerbose"].SetChecked(verbose);
  t.Forward(fwd);
  // The held port on the server, back to a catcher here; a second local forward reaches it
  // through the server, so a line through both proves the remote forward.
  LineCatcher catcher(back_port);
  ASSERT_TRUE(catcher.Listening());
  t.p["RemoteTunnels"].SetText("127.0.0.1:" + Fx("QM_HELD_REMOTE_PORT") +
                               ":127.0.0.1:" + std::to_string(back_port));
  t.p["LocalTunnels"].SetLines(
      {"127.0.0.1:" + std::to_string(fwd) + ":127.0.0.1:" + Fx("QM_ECHO_PORT"),
       "127.0.0.1:" + std::to_string(fwd + 1) + ":127.0.0.1:" + Fx("QM_HELD_REMOTE_PORT")});
  // The port is freed as soon as the fourth retry is announced (RetryDelay 1, doubling: 1, 2,
  // 4, 8 s), or after as long as that would take with a fixed delay several times over. The
  // main thread waits out each delay, so the log file tells another thread when.
  std::atomic<bool> lifted{false};
  Steady::time_point freed;
  int launches = 0;
  std::string log_then;
  std::thread watcher([&] {
    WaitUntil([&] { return Has(Slurp(t.log_path), "Reconnecting in 8 second(s)"); }, 30000);
    launches = LaunchesIn(t.p.dir.path());
    log_then = Slurp(t.log_path);
    freed = Steady::now();
    free_port.Now();
    lifted = true;
  });
  struct Join {
    std::thread& th;
    ~Join() {
      if (th.joinable()) th.join();
    }
  } join{watcher};
  t.p.Connect();
  const auto start = Steady::now();
  ASSERT_TRUE(t.WaitEntry(73, 15000)) << t.p.Dump();
  t.p.RunUntil([&] { return lifted.load(); }, 32000);
  std::string line;
  for (const auto& x : t.p.Texts())
    if (IsEntry(x, 73)) line = x;
  // The retries announced until the port was freed.
  std::vector<int> delays;
  const std::regex delay_re(R"(\] Reconnecting in (\d+) second)");
  for (auto it = std::sregex_iterator(log_then.begin(), log_then.end(), delay_re);
       it != std::sregex_iterator(); ++it)
    delays.push_back(std::stoi((*it)[1]));
  watcher.join();
  const double spent = std::chrono::duration<double>(freed - start).count();
  // Back means both ways: the local forward and the remote one through the server.
  std::optional<double> back;
  if (t.p.RunUntil([&] { return t.Carries(fwd) && ThroughServer(fwd + 1, catcher); }, 40000))
    back = Seconds(freed);
  std::string shown;
  for (int d : delays) shown += std::to_string(d) + " ";
  Figures(RowName(), std::to_string(launches) + " launches in " + std::to_string(spent) + " s (" +
                         std::to_string(launches * 60 / spent) + "/min), delays " + shown +
                         "s; traffic " +
                         (back ? std::to_string(*back) + " s" : "not back within 40 s") +
                         " after the port was freed");
  EXPECT_EQ(delays.front(), 1) << t.p.Dump();
  EXPECT_NE(line.find(Fx("QM_HELD_REMOTE_PORT")), std::string::npos) << line;
  EXPECT_EQ(t.Matching(74), 1) << t.p.Dump();
  // Four launches by then, in about nine seconds (a fixed 1 s delay: one launch a second).
  EXPECT_EQ(launches, 4) << t.p.Dump();
  EXPECT_GE(spent, 7.0);
  ASSERT_EQ(delays.size(), 4u) << t.p.Dump();
  for (size_t i = 1; i < delays.size(); ++i) EXPECT_EQ(delays[i], std::min(2 * delays[i - 1], 300));
  ASSERT_TRUE(back) << t.p.Dump();
  if (!check_hint) return;
  ASSERT_TRUE(t.p.WaitFor(kStable, 15000)) << t.p.Dump();
  // The hint counts the user's forwards: both local ones and the remote one are up now.
  const std::string hint = Messages().Format(75, {"3", "3"});
  EXPECT_NE(t.p["TrayIcon1"].Hint().find(hint), std::string::npos) << t.p["TrayIcon1"].Hint();
}

TEST_P(MisbehavingServer, ARemoteForwardWhosePortTheServerHoldsQuiet) {
  QM_REQUIRE_FIXTURE();
  // The hint once stable is looked at on one server: the count is the program's own.
  RemoteForwardHeld(server(), false, Port(64706), Port(64708), server() == Server::Sshd);
}

// The rows below differ from the ones above only in how often plink is heard from, not in
// what the server does: each runs against one server, to keep the table short.
TEST(MisbehavingDropbear, ARemoteForwardWhosePortTheServerHoldsVerbose) {
  QM_REQUIRE_FIXTURE();
  RemoteForwardHeld(Server::Dropbear, true, 64729, 64731, true);
}

TEST_P(MisbehavingServer, KilledAndRestartedTheServerIsReachedAgain) {
  QM_REQUIRE_FIXTURE();
  Tray t(BaseIni(), ServerPort(server()));
  const int fwd = Port(64712);
  t.Forward(fwd);
  t.p.Connect();
  ASSERT_TRUE(t.p.WaitFor(kStable, 20000)) << t.p.Dump();
  ASSERT_TRUE(t.TimeToTraffic(fwd, 5000)) << t.p.Dump();
  struct Restart {
    Server s;
    bool done = false;
    ~Restart() {
      if (!done) Control(s, "start A");
    }
  } restart{server()};
  ASSERT_TRUE(Control(server(), "stop"));
  const int before = t.Launches();
  const auto down = Steady::now();
  t.Run(5000);
  const double outage = Seconds(down);
  const int during = t.Launches() - before;
  ASSERT_TRUE(Control(server(), "start A"));
  restart.done = true;
  const std::optional<double> back = t.TimeToTraffic(fwd, 20000);
  Figures(RowName(), std::to_string(during) + " launches in the " + std::to_string(outage) +
                         " s outage (" + std::to_string(during * 60 / outage) + "/min); traffic " +
                         (back ? std::to_string(*back) + " s" : "not back within 20 s") +
                         " after the restart");
  ASSERT_TRUE(back) << t.p.Dump();
  EXPECT_LE(*back, 10.0);
  EXPECT_TRUE(t.p.Logged("Disconnected")) << t.p.Dump();
  EXPECT_TRUE(t.p.LoggedContaining("Connection refused")) << t.p.Dump();
  // About one attempt a RetryDelay, each refused at once.
  EXPECT_GE(during, 2) << t.p.Dump();
  EXPECT_LE(during, 6) << t.p.Dump();
  EXPECT_EQ(t.Matching(62), 0) << t.p.Dump();
}

// Every packet to the server dropped: the probes notice, each new client fails at the login
// limit without a probe meanwhile, and the tunnel is back soon after the blackhole goes.
void Blackholed(Server server, int fwd, int ping_port, int32_t interval, int32_t pause,
                uint32_t notice_ms) {
  Tray t(BaseIni(), ServerPort(server));
  t.Forward(fwd);
  t.LoopProbes(ping_port, interval, pause);
  t.p.Connect();
  ASSERT_TRUE(t.p.WaitFor(kStable, 20000)) << t.p.Dump();
  ASSERT_TRUE(t.TimeToTraffic(fwd, 5000)) << t.p.Dump();
  struct Clear {
    ~Clear() { Fault("clear"); }
  } clear;
  ASSERT_TRUE(Fault("blackhole " + Name(server)));
  const auto holed = Steady::now();
  ASSERT_TRUE(t.p.WaitFor(Messages()[61], notice_ms)) << t.p.Dump();
  const double noticed = Seconds(holed);
  const int before = t.Launches();
  // Two attempts at the login limit.
  ASSERT_TRUE(t.p.RunUntil([&] { return t.Matching(62) + t.Matching(63) >= 2; }, 20000))
      << t.p.Dump();
  const int during = t.Launches() - before;
  ASSERT_TRUE(Fault("clear"));
  const std::optional<double> back = t.TimeToTraffic(fwd, 30000);
  Figures(RowName(), "noticed after " + std::to_string(noticed) + " s; " + std::to_string(during) +
                         " launches for two failed logins; traffic " +
                         (back ? std::to_string(*back) + " s" : "not back within 30 s") +
                         " after the blackhole was lifted");
  ASSERT_TRUE(back) << t.p.Dump();
  EXPECT_LE(*back, 15.0);
  EXPECT_LE(during, 3) << t.p.Dump();
  EXPECT_TRUE(t.NoProbeBeforeStable());
  EXPECT_EQ(t.Matching(76), 0) << t.p.Dump();
}

TEST(MisbehavingDropbear, BlackholedAtTheQuickProbePace) {
  QM_REQUIRE_FIXTURE();
  Blackholed(Server::Dropbear, 64733, 64784, 200, 2000, 15000);
}

TEST(MisbehavingSshd, BlackholedAtTheUsualProbePace) {
  QM_REQUIRE_FIXTURE();
  Blackholed(Server::Sshd, 64714, 64766, 1000, 10000, 70000);
}

TEST_P(MisbehavingServer, AChangedHostKeyIsShownAndNoPasswordIsSent) {
  QM_REQUIRE_FIXTURE();
  ASSERT_TRUE(Control(server(), "restart B"));
  struct Back {
    Server s;
    ~Back() { Control(s, "restart A"); }
  } back_to_a{server()};
  Tray t(BaseIni(), ServerPort(server()));
  const int fwd = Port(64715);
  t.Forward(fwd);
  // The question about the new key: cancelled.
  t.p.Connect();
  ASSERT_TRUE(t.p.WaitSessionEnd(20000)) << t.p.Dump();
  t.Run(3000);
  ASSERT_EQ(t.p.desktop.boxes.size(), 1u) << t.p.Dump();
  EXPECT_NE(t.p.desktop.boxes[0].text.find(Fx("QM_HOSTKEY_B_FP")), std::string::npos)
      << t.p.desktop.boxes[0].text;
  EXPECT_TRUE(t.p.Logged("User canceled connection")) << t.p.Dump();
  EXPECT_FALSE(t.p.Logged("Sending password")) << t.p.Dump();
  EXPECT_FALSE(t.p.Logged(kStable)) << t.p.Dump();
  EXPECT_EQ(t.Launches(), 1) << t.p.Dump();
  // Accepted the next time, the tunnel carries traffic.
  t.p.desktop.box_answers.push_back(platform::MsgResult::Yes);
  t.p.Connect();
  const std::optional<double> traffic = t.TimeToTraffic(fwd, 15000);
  Figures(RowName(), std::to_string(t.Launches()) + " launches for two connects; traffic " +
                         (traffic ? std::to_string(*traffic) + " s" : "none") +
                         " after the second connect, the new key accepted");
  EXPECT_TRUE(traffic) << t.p.Dump();
}

// ---- keyboard-interactive: a question only the user can answer (sshd with PAM) ----------

struct OtpServer {
  bool up = FixtureScript("sshd.sh", "restart F");
  ~OtpServer() { FixtureScript("sshd.sh", "restart A"); }
};

TEST(Misbehaving, ASecondKeyboardInteractiveQuestionReachesTheUserAndItsAnswerIsNotKept) {
  QM_REQUIRE_FIXTURE();
  OtpServer otp;
  ASSERT_TRUE(otp.up);
  Tray t(BaseIni(), Fx("QM_PORT"));
  const int fwd = 64716;
  t.Forward(fwd);
  t.p.desktop.prompt_answers.push_back({true, Fx("QM_OTP_CODE")});
  t.p.Connect();
  ASSERT_TRUE(t.p.WaitFor(kStable, 30000)) << t.p.Dump();
  const std::optional<double> traffic = t.TimeToTraffic(fwd, 5000);
  Figures(RowName(), std::to_string(t.Launches()) + " launch; traffic " +
                         (traffic ? "at once" : "none") + " after the code was typed");
  ASSERT_EQ(t.p.desktop.prompts.size(), 1u) << t.p.Dump();
  // plink's own words, the server's question.
  EXPECT_NE(t.p.desktop.prompts[0].prompt.find("One-time code"), std::string::npos)
      << t.p.desktop.prompts[0].prompt;
  EXPECT_TRUE(traffic) << t.p.Dump();
  EXPECT_EQ(t.Launches(), 1) << t.p.Dump();
  EXPECT_FALSE(t.p.LoggedContaining(Fx("QM_OTP_CODE"))) << t.p.Dump();
  EXPECT_EQ(t.p.form.controls()["DecPass"].Text(), Fx("QM_PASSWORD"));
  const std::string ini = t.p.dir.Read("quillmarsh.ini");
  EXPECT_EQ(ini.find(Fx("QM_OTP_CODE")), std::string::npos) << ini;
}

TEST(Misbehaving, ASecondQuestionLeftUnansweredIsNotRelaunchedUnattended) {
  QM_REQUIRE_FIXTURE();
  OtpServer otp;
  ASSERT_TRUE(otp.up);
  Tray t(BaseIni(), Fx("QM_PORT"));
  t.p.desktop.prompt_answers.push_back({false, ""});
  t.p.Connect();
  // Cancelled by the user: the session ends and waits for the next Connect.
  ASSERT_TRUE(t.p.WaitSessionEnd(20000)) << t.p.Dump();
  t.Run(5000);
  Figures(RowName(), std::to_string(t.Launches()) + " launch in the 5 s after the cancel");
  ASSERT_EQ(t.p.desktop.prompts.size(), 1u) << t.p.Dump();
  EXPECT_NE(t.p.desktop.prompts[0].prompt.find("One-time code"), std::string::npos)
      << t.p.desktop.prompts[0].prompt;
  EXPECT_TRUE(t.p.LoggedContaining("One-time code")) << t.p.Dump();
  EXPECT_EQ(t.Launches(), 1) << t.p.Dump();
  EXPECT_FALSE(t.p.Logged(kStable)) << t.p.Dump();
  EXPECT_FALSE(t.p.LoggedContaining("Reconnecting in")) << t.p.Dump();
  EXPECT_FALSE(t.p.form.connection().WorkerExists()) << t.p.Dump();
  // Only the password was sent; the question got no answer of the program's own.
  EXPECT_EQ(t.p.Count("Sending password"), 1) << t.p.Dump();
}

// ---- the program without a window: only its user can answer ----------------------------

struct HeadlessRun {
  TempDir dir, putty;
  std::string out = dir.path() + "out.txt", err = dir.path() + "err.txt";
  pid_t pid = -1;
  int pty = -1;
  ~HeadlessRun() {
    if (pid > 0) KillWithChildren(pid);
    if (pty >= 0) close(pty);
  }
  void Start(const std::string& port, const std::string& password, bool terminal) {
    const int32_t salt1 = 424242, salt2 = -7;
    const std::string bin = dir.path() + "quillmarsh-headless";
    fs::copy_file(QM_HEADLESS_BIN, bin);
    fs::permissions(bin, fs::perms::owner_all);
    CountLaunches(dir.path());
    fs::copy_file(Fx("QM_SEEDED_PUTTYDIR") + "/sshhostkeys", putty.path() + "sshhostkeys");
    dir.Write("quillmarsh.ini",
              "[Connection]\nHost=" + Fx("QM_HOST") + "\nPort=" + port + "\nUsername=" +
                  Fx("QM_USER") + "\nPassword=" + settings::EncodePassword(password, salt1, salt2) +
                  "\nPasswordSalt1=" + std::to_string(salt1) +
                  "\nPasswordSalt2=" + std::to_string(salt2) +
                  "\nReconnect=1\nRetryForever=1\nRetryDelay=1\nEnableLoopPing=0\n"
                  "EnableEchoPing=0\nVerbose=0\nConfirmClose=0\nLoginTimeout=5\n");
    // One entry a name: the launch counter is a shell script, and a shell lets the last of
    // two entries win.
    std::vector<std::string> env_store = {"PUTTYDIR=" + putty.path(), "HOME=" + dir.path(),
                                          "QUILLMARSH_HOME=" + dir.path()};
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('=') + 1);
      bool overridden = false;
      for (size_t i = 0; i < 3; ++i) overridden = overridden || env_store[i].rfind(name, 0) == 0;
      if (!overridden) env_store.push_back(entry);
    }
    std::string input = "/dev/null";
    if (terminal) {
      pty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(pty, 0);
      ASSERT_EQ(grantpt(pty), 0);
      ASSERT_EQ(unlockpt(pty), 0);
      input = ptsname(pty);
    }
    std::vector<char*> envp;
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = bin;
    char* argv[] = {arg0.data(), nullptr};
    // Standard input is /dev/null or the terminal; what the program prints goes to the files.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  int Launches() { return LaunchesIn(dir.path()); }
  std::string Dump() { return "--- stdout\n" + Slurp(out) + "--- stderr\n" + Slurp(err); }
  // What the program wrote on its terminal so far.
  std::string screen;
  std::string Screen() {
    char buf[512];
    for (;;) {
      pollfd p{pty, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) break;
      ssize_t n = read(pty, buf, sizeof(buf));
      if (n <= 0) break;
      screen.append(buf, static_cast<size_t>(n));
    }
    return screen;
  }
};

bool HasEntryLine(const std::string& text, int n) {
  return std::regex_search(text, EntryPattern(n));
}

TEST_P(MisbehavingServer, HeadlessWithoutATerminalEndsAtARefusedPasswordAsNeedingItsUser) {
  QM_REQUIRE_FIXTURE();
  ServerLogMark log(server());
  HeadlessRun h;
  h.Start(ServerPort(server()), "not-the-password", false);
  ASSERT_GT(h.pid, 0);
  const auto status = WaitExit(h.pid, 30000);
  ASSERT_TRUE(status) << h.Dump();
  h.pid = -1;
  const std::string server_log = log.Since();
  Figures(RowName(), std::to_string(Occurrences(server_log, RefusedLoginLine(server()))) +
                         " refused logins; " + std::to_string(h.Launches()) + " launches");
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 78) << *status << "\n" << h.Dump();
  EXPECT_TRUE(HasEntryLine(Slurp(h.out), 64)) << h.Dump();
  EXPECT_EQ(Occurrences(server_log, RefusedLoginLine(server())), 1) << server_log;
  EXPECT_EQ(h.Launches(), 1) << h.Dump();
  EXPECT_FALSE(Has(Slurp(h.out), kStable)) << h.Dump();
}

TEST(Misbehaving, HeadlessWithoutATerminalEndsAtASecondQuestionAsNeedingItsUser) {
  QM_REQUIRE_FIXTURE();
  OtpServer otp;
  ASSERT_TRUE(otp.up);
  HeadlessRun h;
  h.Start(Fx("QM_PORT"), Fx("QM_PASSWORD"), false);
  ASSERT_GT(h.pid, 0);
  const auto status = WaitExit(h.pid, 30000);
  ASSERT_TRUE(status) << h.Dump();
  h.pid = -1;
  Figures(RowName(), std::to_string(h.Launches()) + " launch");
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 78) << *status << "\n" << h.Dump();
  EXPECT_TRUE(Has(Slurp(h.out), "One-time code")) << h.Dump();
  EXPECT_EQ(Occurrences(Slurp(h.out), "Sending password"), 1) << h.Dump();
  EXPECT_EQ(h.Launches(), 1) << h.Dump();
  EXPECT_FALSE(Has(Slurp(h.out), kStable)) << h.Dump();
}

TEST(Misbehaving, HeadlessOnATerminalAsksTheSecondQuestionThere) {
  QM_REQUIRE_FIXTURE();
  OtpServer otp;
  ASSERT_TRUE(otp.up);
  HeadlessRun h;
  h.Start(Fx("QM_PORT"), Fx("QM_PASSWORD"), true);
  if (HasFatalFailure()) return;
  ASSERT_GT(h.pid, 0);
  // The question goes where the program asks its user: the terminal or its error output.
  ASSERT_TRUE(WaitUntil([&] { return Has(h.Screen() + Slurp(h.err), "One-time code"); }, 20000))
      << h.Screen() << h.Dump();
  const std::string answer = Fx("QM_OTP_CODE") + "\n";
  ASSERT_EQ(write(h.pty, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  ASSERT_TRUE(WaitUntil([&] { return Has(Slurp(h.out), kStable); }, 20000))
      << h.Screen() << h.Dump();
  Figures(RowName(), std::to_string(h.Launches()) + " launch");
  EXPECT_EQ(h.Launches(), 1) << h.Dump();
  EXPECT_FALSE(Has(Slurp(h.out), Fx("QM_OTP_CODE"))) << h.Dump();
  ASSERT_EQ(kill(h.pid, SIGTERM), 0);
  const auto status = WaitExit(h.pid, 10000);
  ASSERT_TRUE(status);
  h.pid = -1;
}

INSTANTIATE_TEST_SUITE_P(Servers, MisbehavingServer,
                         ::testing::Values(Server::Sshd, Server::Dropbear), ServerName);

}  // namespace
}  // namespace qm::test
