// The link monitor: the probe line and its answer, the count of lost probes, the two modes
// over real loopback sockets, and stopping.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "connection/command_line.h"
#include "monitor/link_health.h"
#include "monitor/ping_wire.h"
#include "platform/netlink.h"
#include "platform/tcp.h"
#include "support/harness.h"

namespace qm::test {
namespace {

using monitor::NextSequence;
using monitor::ParsePingReply;
using monitor::ProbeLine;

TEST(PingWire, ProbeLineAndSequence) {
  EXPECT_EQ(ProbeLine(7, 31), "PING7|31\r\n");
  EXPECT_EQ(ProbeLine(2147483646, 4294967295u), "PING2147483646|4294967295\r\n");
  EXPECT_EQ(NextSequence(0), 1);
  EXPECT_EQ(NextSequence(41), 42);
  EXPECT_EQ(NextSequence(2147483645), 2147483646);
  EXPECT_EQ(NextSequence(2147483646), 1);
}

TEST(PingWire, ReadingAnswers) {
  struct Case {
    const char* text;
    uint32_t now;
    bool is_ping, readable;
    const char* result;
  };
  const Case cases[] = {
      {"PING7|1000\r\n", 1031, true, true, " [ping: 7 rtt: 31ms]"},
      {"  \tPING7|1000", 1031, true, true, " [ping: 7 rtt: 31ms]"},
      {"PING12|3000000000", 3000000450u, true, true, " [ping: 12 rtt: 450ms]"},
      {"PING3|5000", 5000, true, true, " [ping: 3 rtt: ?ms]"},       // equal: no time passed
      {"PING3|4294967000", 200, true, true, " [ping: 3 rtt: ?ms]"},  // the tick wrapped
      {"PONG7|1000", 1031, false, false, ""},
      {"ping7|1000", 1031, false, false, ""},
      {"", 1031, false, false, ""},
      {"PING7|soon", 1031, true, false, ""},
      {"PING7", 1031, true, false, ""},
      {"PING7|4294967296", 1031, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParsePingReply(c.text, c.now);
    EXPECT_EQ(r.is_ping, c.is_ping);
    EXPECT_EQ(r.readable, c.readable);
    EXPECT_EQ(r.result, c.result);
  }
}

// A whole program on the real clock: probes wait in real 50 ms polls.
struct Live : StatusQueries<Live> {
  platform::LoopDispatcher dispatcher{platform::DefaultClock()};
  ScriptedDesktop desktop;
  FakeLauncher launcher;
  TempDir dir;
  ui::TForm1 form{{dispatcher, platform::DefaultClock(), desktop, launcher, dir.path()}};
  std::shared_ptr<FakeProcess> client;

  Live() {
    form.FormCreate({});
    launcher.Add(FakeScript{});
    auto r = launcher.Launch({"plink"});
    client = launcher.Last();
    form.session().SetProcess(std::move(r.process));
    form.controls()["Connect"].SetCaption("Disco&nnect");
    form.state().BaseCaption = "Quillmarsh";
  }
  ~Live() {
    form.monitor().StopPingTimer();
    form.session().CloseProcess();
  }
  platform::Control& operator[](const char* n) { return form.controls()[n]; }
  // Runs one probe to its end event.
  void Probe(int port, bool loopback, int32_t interval) {
    form.state().PingInterval = interval;
    form.session().PingPortNumber = port;
    form.controls()["EnableLoopPing"].SetChecked(loopback);
    form.controls()["EnableEchoPing"].SetChecked(!loopback);
    form.monitor().PingTimerTimer();
    ASSERT_TRUE(dispatcher.RunUntil([&] { return !form.monitor().ProbeRunning(); }, 20000));
  }
};

// Accepts connections on 127.0.0.1 and, per mode, echoes lines, swallows them, or closes.
class Peer {
 public:
  // Forward stands in for the tunnel of loopback probes: each connection is carried on to
  // 127.0.0.1:target. Forge answers every line with "PING1|1", Replay with the first line it
  // ever received.
  enum Mode { Echo, Silent, Close, Garbage, Forward, Forge, Replay };
  explicit Peer(Mode mode, int target = 0) : mode_(mode), target_(target) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this] { Run(); });
  }
  ~Peer() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }
  int lines() const { return lines_; }
  // From now on: no answers (a hung link), or every open connection closed once.
  void Mute() { mode_ = Silent; }
  void DropConnections() { drop_ = true; }
  bool Dropping() const { return drop_; }
  // The last whole line received on any connection, without its line end.
  std::string LastLine() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_line_;
  }

 private:
  void Run() {
    std::vector<std::pair<int, int>> open;  // a connection and where it is carried on to
    auto drop = [](std::pair<int, int>& c) {
      close(c.first);
      if (c.second >= 0) close(c.second);
    };
    while (!stop_) {
      // Every connection is watched, so that an answer leaves as soon as its line is in.
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (auto& c : open) fds.push_back({c.first, POLLIN, 0});
      poll(fds.data(), fds.size(), 20);
      if (fds[0].revents & POLLIN) {
        int c = accept(fd_, nullptr, nullptr);
        ++accepted_;
        if (mode_ == Close) {
          close(c);
          continue;
        }
        int on = -1;
        if (mode_ == Forward) {
          on = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in a{};
          a.sin_family = AF_INET;
          a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          a.sin_port = htons(static_cast<uint16_t>(target_));
          connect(on, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        }
        open.emplace_back(c, on);
      }
      if (drop_.exchange(false)) {
        for (auto& c : open) drop(c);
        open.clear();
      }
      for (auto& [c, on] : open) {
        char buf[256];
        ssize_t n = recv(c, buf, sizeof(buf), MSG_DONTWAIT);
        // A closed connection closes the one it was carried on to, as a tunnel does.
        if (n == 0 && on >= 0) {
          close(on);
          on = -1;
        }
        if (n <= 0) continue;
        {
          std::lock_guard<std::mutex> lock(mu_);
          pending_.append(buf, static_cast<size_t>(n));
          for (size_t lf; (lf = pending_.find('\n')) != std::string::npos;) {
            last_line_ = pending_.substr(0, lf);
            if (!last_line_.empty() && last_line_.back() == '\r') last_line_.pop_back();
            if (first_line_.empty()) first_line_ = last_line_ + "\r\n";
            pending_.erase(0, lf + 1);
          }
        }
        lines_ += static_cast<int>(std::count(buf, buf + n, '\n'));
        if (mode_ == Forge) send(c, "PING1|1\r\n", 9, MSG_NOSIGNAL);
        if (mode_ == Replay) send(c, first_line_.data(), first_line_.size(), MSG_NOSIGNAL);
        if (mode_ == Echo) send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (mode_ == Forward) send(on, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (mode_ == Garbage) send(c, "PING1|later\r\n", 13, MSG_NOSIGNAL);
      }
    }
    for (auto& c : open) drop(c);
  }
  std::atomic<Mode> mode_;
  const int target_;
  int fd_, port_ = 0;
  std::atomic<int> accepted_{0}, lines_{0};
  std::atomic<bool> drop_{false};
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string pending_, last_line_, first_line_;
  std::thread thread_;
};

// A loopback port that was free a moment ago.
int FreePort() {
  Peer probe(Peer::Silent);
  return probe.port();
}

TEST(PingMonitor, AnEchoedProbeShowsItsRoundTripAndResetsTheCount) {
  Live t;
  Peer echo(Peer::Echo);
  t.form.session().MissedPings = 2;
  t.form.session().TrayHintText = "Connected to usr@srv";
  t.Probe(echo.port(), false, 2000);
  EXPECT_EQ(t.form.session().MissedPings, 0);
  EXPECT_EQ(t.Count("Ping timeout.  Counter: 1"), 0);
  const std::string caption = t["Form1"].Caption();
  EXPECT_EQ(caption.rfind("Quillmarsh [ping: 1 rtt: ", 0), 0u) << caption;
  EXPECT_EQ(caption.substr(caption.size() - 3), "ms]");
  EXPECT_EQ(t["TrayIcon1"].Hint(), "Connected to usr@srv" + caption.substr(10));
  EXPECT_EQ(t["TrayIcon1"].Tag(), 3);
  t.Probe(echo.port(), false, 2000);
  EXPECT_EQ(t["Form1"].Caption().rfind("Quillmarsh [ping: 2 rtt: ", 0), 0u);
}

// The caption and hint count the probes of the session from 1, across its reconnections; the
// number on the wire starts anywhere with each tunnel and is not shown.
TEST(PingMonitor, TheResultCountsTheSessionsProbesFromOne) {
  Live t;
  Peer echo(Peer::Echo);
  t.form.session().TrayHintText = "Connected to usr@srv";
  std::vector<std::string> argv{"plink"};
  auto launch = [&](int attempt) {
    t.form.session().AttemptCount = attempt;
    t.form.monitor().BeforeLaunch(argv);
  };
  auto shown = [&] {
    const std::string caption = t["Form1"].Caption();
    EXPECT_EQ(t["TrayIcon1"].Hint().rfind("Connected to usr@srv" + caption.substr(10), 0), 0u);
    const size_t rtt = caption.find(" rtt: ");
    return caption.substr(0, rtt == std::string::npos ? caption.size() : rtt);
  };
  launch(0);
  t.form.session().PingSequence = 1185834066;  // as drawn at random
  t.Probe(echo.port(), false, 2000);
  EXPECT_EQ(shown(), "Quillmarsh [ping: 1");
  EXPECT_EQ(t.form.session().PingSequence, 1185834067);  // what went over the wire
  t.Probe(echo.port(), false, 2000);
  EXPECT_EQ(shown(), "Quillmarsh [ping: 2");
  launch(1);  // a reconnection of the same session
  t.Probe(echo.port(), false, 2000);
  EXPECT_EQ(shown(), "Quillmarsh [ping: 3");
  launch(0);  // the next session
  t.Probe(echo.port(), false, 2000);
  EXPECT_EQ(shown(), "Quillmarsh [ping: 1");
}

TEST(PingMonitor, TwoLostThenOneAnsweredLeavesNoneMissed) {
  Live t;
  Peer silent(Peer::Silent);
  Peer echo(Peer::Echo);
  t.Probe(silent.port(), false, 10);  // an echo probe with interval 10 never waits
  t.Probe(silent.port(), false, 10);
  EXPECT_EQ(t.form.session().MissedPings, 2);
  EXPECT_EQ(t["Form1"].Caption(), "Quillmarsh (lost: 2)");
  EXPECT_EQ(t.Texts(),
            (std::vector<std::string>{"Ping timeout.  Counter: 1", "Ping timeout.  Counter: 2"}));
  t.Probe(echo.port(), false, 2000);
  EXPECT_EQ(t.form.session().MissedPings, 0);
  EXPECT_TRUE(t.client->IsRunning());
}

TEST(PingMonitor, TheThirdLostProbeEndsTheClientAndAFourthSaysItAgain) {
  Live t;
  Peer silent(Peer::Silent);
  for (int i = 0; i < 2; ++i) t.Probe(silent.port(), false, 10);
  EXPECT_TRUE(t.client->IsRunning());
  t.Probe(silent.port(), false, 10);
  EXPECT_FALSE(t.client->IsRunning());
  EXPECT_EQ(t.client->ExitCode(), 255u);
  EXPECT_EQ(t.Count("Missed too many pings, restarting"), 1);
  EXPECT_EQ(t.form.session().Cause, connection::FailureCause::ProbesLost);
  t.Probe(silent.port(), false, 10);
  EXPECT_EQ(t.form.session().MissedPings, 4);
  EXPECT_EQ(t.Count("Missed too many pings, restarting"), 2);
}

TEST(PingMonitor, ProbesThatCannotConnectOrAreCutOffCountAsLostWithTheirError) {
  Live t;
  Peer closing(Peer::Close);
  int unused_port;
  {
    Peer gone(Peer::Silent);
    unused_port = gone.port();
  }
  t.Probe(unused_port, false, 2000);
  t.Probe(closing.port(), true, 2000);
  auto texts = t.Texts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "Ping thread error: Could not connect to 127.0.0.1:" +
                          std::to_string(unused_port) + ": Connection refused");
  EXPECT_EQ(texts[1], "Ping timeout.  Counter: 1");
  EXPECT_EQ(texts[2].rfind("Ping thread error: ", 0), 0u) << texts[2];
  EXPECT_EQ(texts[3], "Ping timeout.  Counter: 2");
}

TEST(PingMonitor, AnEchoAnswerWithAnUnreadableTimeIsAProbeError) {
  Live t;
  Peer garbage(Peer::Garbage);
  t.form.session().MissedPings = 1;
  t.Probe(garbage.port(), false, 2000);
  auto texts = t.Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0].rfind("Ping thread error: ", 0), 0u);
  // The answer is no echo of the probe: it leaves the count alone, and is said once.
  EXPECT_EQ(texts[1].rfind("Ignored 1 line(s) on the probe's ports that answer no probe", 0), 0u)
      << texts[1];
  EXPECT_EQ(texts[2], "Ping timeout.  Counter: 2");
}

TEST(PingMonitor, LoopbackProbeComesBackThroughTheResponder) {
  Live t;
  // Stands in for the tunnel: what arrives on the ping port goes on to the responder port.
  std::atomic<bool> stop{false};
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  listen(listener, 1);
  std::thread tunnel([&] {
    pollfd p{listener, POLLIN, 0};
    while (!stop && poll(&p, 1, 20) <= 0) {
    }
    if (stop) return;
    int in = accept(listener, nullptr, nullptr);
    char buf[128];
    ssize_t n = recv(in, buf, sizeof(buf), 0);
    platform::TcpClient out;
    std::string err;
    if (n > 0 && out.Connect(port + 1, &err))
      out.WriteLine(std::string(buf, static_cast<size_t>(n)), &err);
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    close(in);
  });
  t["PingPort"].SetText(std::to_string(port));
  t["EnableLoopPing"].SetChecked(true);
  t.form.session().PingPortNumber = port;
  t.form.state().PingInterval = 20000;
  t.form.monitor().StartMonitoring();
  EXPECT_TRUE(t.form.monitor().ResponderActive());
  EXPECT_TRUE(t.dispatcher.RunUntil([&] { return !t.form.monitor().ProbeRunning(); }, 20000));
  stop = true;
  tunnel.join();
  close(listener);
  EXPECT_EQ(t["Form1"].Caption().rfind("Quillmarsh [ping: 1 rtt: ", 0), 0u) << t["Form1"].Caption();
  EXPECT_EQ(t.form.session().MissedPings, 0);
  EXPECT_TRUE(t.form.monitor().TimerOn());  // the next probe in ten seconds
  t.form.monitor().StopPingTimer();
  EXPECT_FALSE(t.form.monitor().ResponderActive());
  EXPECT_FALSE(t.form.monitor().TimerOn());
}

TEST(PingMonitor, StoppingEndsAWaitingProbeWithinAPollAndMonitoringStaysOff) {
  for (bool shutting_down : {true, false}) {
    SCOPED_TRACE(shutting_down);
    Live t;
    Peer silent(Peer::Silent);
    t["EnableLoopPing"].SetChecked(true);
    t["PingPort"].SetText(std::to_string(silent.port()));
    t.form.session().PingPortNumber = silent.port();
    t.form.state().PingInterval = 1000000;  // would wait for minutes
    t.form.monitor().StartMonitoring();
    ASSERT_TRUE(t.dispatcher.RunUntil([&] { return silent.accepted() == 1; }, 5000));
    ASSERT_TRUE(t.form.monitor().ProbeRunning());
    t.form.state().ShuttingDown = shutting_down;
    auto start = std::chrono::steady_clock::now();
    t.form.monitor().StopPingTimer();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_FALSE(t.form.monitor().ProbeRunning());
    EXPECT_FALSE(t.form.monitor().TimerOn());  // the end event ran during the stop
    // The responder's port is the one after the peer's, which another test running beside
    // this one may hold: that line may come first.
    std::vector<std::string> texts = t.Texts();
    std::erase_if(texts, [](const std::string& line) {
      return line.rfind("The loopback responder cannot listen on ", 0) == 0;
    });
    EXPECT_EQ(texts, std::vector<std::string>{"Ping timeout.  Counter: 1"});
  }
}

TEST(PingMonitor, NoModeMeansNoMonitoring) {
  Live t;
  t["EnableLoopPing"].SetChecked(false);
  t["EnableEchoPing"].SetChecked(false);
  t.form.monitor().StartMonitoring();
  EXPECT_FALSE(t.form.monitor().ProbeRunning());
  EXPECT_FALSE(t.form.monitor().TimerOn());
  EXPECT_FALSE(t.form.monitor().ResponderActive());
}

TEST(PingMonitor, AResponderPortThatIsTakenIsReportedOnce) {
  Live t;
  Peer holder(Peer::Silent);  // already listens on the responder's port
  t["EnableLoopPing"].SetChecked(true);
  t["PingPort"].SetText(std::to_string(holder.port() - 1));
  t.form.state().PingInterval = 10;
  t.form.session().PingPortNumber = holder.port();
  for (int i = 0; i < 2; ++i) {
    t.form.monitor().StartMonitoring();
    ASSERT_TRUE(t.dispatcher.RunUntil([&] { return !t.form.monitor().ProbeRunning(); }, 5000));
  }
  int reported = 0;
  for (const auto& line : t.Texts())
    if (line.find("127.0.0.1:" + std::to_string(holder.port())) != std::string::npos) ++reported;
  EXPECT_EQ(reported, 1);
}

TEST(TcpClient, AListenerThatTakesNoMoreConnectionsIsGivenUpOnInsteadOfWaitedFor) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(listen(fd, 0), 0);  // never accepts: its queue is full after a connection or two
  std::vector<std::unique_ptr<platform::TcpClient>> clients;
  std::string error;
  bool given_up = false;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 8 && !given_up; ++i) {
    clients.push_back(std::make_unique<platform::TcpClient>());
    given_up = !clients.back()->Connect(ntohs(a.sin_port), &error);
  }
  const auto took = std::chrono::steady_clock::now() - start;
  close(fd);
  ASSERT_TRUE(given_up);
  // Not made in time: no reason of the system's (the caller says "no answer within a second").
  EXPECT_EQ(error, "");
  // Without a limit the kernel retries the dropped request for about two minutes.
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST(TcpResponder, NeverAnswersAndHandsOverWhatArrived) {
  std::mutex mu;
  std::string seen;
  platform::TcpResponder responder([&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mu);
    seen += text;
    return true;
  });
  Peer probe_port(Peer::Silent);
  int port = probe_port.port();
  std::string error;
  // Bind on a port that is surely free: the peer's port plus a few, retried.
  bool started = false;
  for (int p = port + 1; p < port + 20 && !started; ++p)
    if ((started = responder.Start(p, &error))) port = p;
  ASSERT_TRUE(started) << error;
  platform::TcpClient client;
  ASSERT_TRUE(client.Connect(port, &error)) << error;
  ASSERT_TRUE(client.WriteLine("PING9|100\r\n", &error));
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!seen.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(client.HasData());
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(seen, "PING9|100");
}

TEST(LinkHealth, DurationsReadAsTheHintShowsThem) {
  struct Case {
    uint64_t ms;
    const char* text;
  };
  const Case cases[] = {
      {0, "0s"},
      {59999, "59s"},
      {60000, "1m 00s"},
      {725000, "12m 05s"},
      {3599999, "59m 59s"},
      {3600000, "1h 00m"},
      {3720000, "1h 02m"},
      {86399000, "23h 59m"},
      {86400000, "1d 00h"},
      {273600000, "3d 04h"},
      {8640000000ull, "100d 00h"},
  };
  for (const Case& c : cases) EXPECT_EQ(monitor::LinkHealth::Duration(c.ms), c.text) << c.ms;
}

TEST(LinkHealth, LossCountsTheLastTwentyProbes) {
  monitor::LinkHealth h;
  EXPECT_EQ(h.HintSuffix(0), "");  // nothing known yet
  // 5 lost, then 14 answered, then 3 lost: 22 probes, of which the first two drop out.
  for (int i = 0; i < 5; ++i) h.ProbeEnded(false);
  EXPECT_EQ(h.Lost(), 5);
  EXPECT_EQ(h.Probes(), 5);
  for (int i = 0; i < 14; ++i) h.ProbeEnded(true);
  for (int i = 0; i < 3; ++i) h.ProbeEnded(false);
  EXPECT_EQ(h.Probes(), 20);
  EXPECT_EQ(h.Lost(), 6);
  EXPECT_EQ(h.HintSuffix(0), " \u00b7 loss 6/20");
  for (int i = 0; i < 20; ++i) h.ProbeEnded(true);
  EXPECT_EQ(h.Lost(), 0);
}

TEST(LinkHealth, RebuildsCountAcrossSessionsAndUptimeRestartsWithEachTunnel) {
  monitor::LinkHealth h;
  h.SessionStarted();
  h.TunnelUp(1000);
  EXPECT_EQ(h.Rebuilds(), 0);  // the first tunnel of a session is built, not rebuilt
  EXPECT_EQ(h.UpMs(3723000 + 1000), 3723000u);
  EXPECT_EQ(h.HintSuffix(3723000 + 1000), " \u00b7 up 1h 02m");
  h.TunnelDown();
  EXPECT_EQ(h.UpMs(5000000), 0u);
  h.TunnelUp(5000000);
  h.TunnelDown();
  h.TunnelUp(6000000);
  EXPECT_EQ(h.Rebuilds(), 2);
  EXPECT_EQ(h.UpMs(6000500), 500u);
  // A stop and a new session by the user is no rebuild; the count stays with the program.
  h.SessionStarted();
  EXPECT_FALSE(h.Up());
  h.TunnelUp(7000000);
  EXPECT_EQ(h.Rebuilds(), 2);
  h.TunnelUp(7000100);
  EXPECT_EQ(h.Rebuilds(), 3);
  h.ProbeEnded(true);
  h.RoundTrip(31);
  h.RoundTrip(std::nullopt);  // an unmeasurable round trip keeps the last one
  EXPECT_EQ(h.Summary(7000100 + 65000), "last round trip 31 ms, loss 0/1, up 1m 05s, rebuilt 3x");
  EXPECT_EQ(h.HintSuffix(7000100 + 65000), " \u00b7 loss 0/1 \u00b7 up 1m 05s \u00b7 rebuilt 3x");
}

TEST(LinkHealth, UptimeReadsRightAcrossTheTickWrapAndBeyondIt) {
  monitor::LinkHealth h;
  h.TunnelUp(4294967000u);
  EXPECT_EQ(h.UpMs(704), 1000u);  // the tick wrapped in between
  // Asked every 20 days, 60 days of uptime (more than one wrap of 49.7 days) read right.
  uint32_t now = 704;
  for (int i = 0; i < 3; ++i) {
    now += 20u * 86400000u;
    h.UpMs(now);
  }
  EXPECT_EQ(h.UpMs(now), 1000u + 60ull * 86400000u);
  EXPECT_EQ(h.Summary(now), "last round trip none, loss 0/0, up 60d 00h, rebuilt 0x");
  h.TunnelDown();
  EXPECT_EQ(h.Summary(now), "last round trip none, loss 0/0, down, rebuilt 0x");
}

TEST(PingMonitor, NextServerPortWalksPastTheResponderAndWraps) {
  auto all = [](int) { return true; };
  using monitor::PingMonitor;
  EXPECT_EQ(PingMonitor::NextServerPort(64100, 64100, all), 64102);
  EXPECT_EQ(PingMonitor::NextServerPort(64100, 64102, all), 64103);
  EXPECT_EQ(PingMonitor::NextServerPort(64100, 64116, all), 64100);  // back to the start
  EXPECT_EQ(PingMonitor::NextServerPort(64100, 64102, [](int p) { return p != 64103; }), 64104);
  // Near the top of the range, ports above 65535 are skipped.
  EXPECT_EQ(PingMonitor::NextServerPort(65530, 65535, all), 65530);
  EXPECT_EQ(PingMonitor::NextServerPort(65530, 65530, all), 65532);
  // Nothing usable: stay.
  EXPECT_EQ(PingMonitor::NextServerPort(64100, 64100, [](int) { return false; }), 64100);
}

// A fake clock whose sleeps also give real sockets a moment, so that a probe's polls do not
// all pass before an answer can arrive.
struct NappingClock : FakeClock {
  void SleepMs(uint32_t ms) override {
    FakeClock::SleepMs(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// The monitor of a program on the fake clock with a running client, driven by hand.
struct Paced : BasicHarness<ScriptedDesktop, NappingClock> {
  std::shared_ptr<FakeProcess> client;
  Paced() {
    launcher.Add(FakeScript{});
    auto r = launcher.Launch({"plink"});
    client = launcher.Last();
    form.session().SetProcess(std::move(r.process));
    form.session().TrayHintText = "Connected to usr@srv";
  }
  ~Paced() {
    form.monitor().StopPingTimer();
    form.session().CloseProcess();
  }
  void Echo(int port, int32_t interval) {
    form.controls()["EnableEchoPing"].SetChecked(true);
    form.state().PingInterval = interval;
    form.session().PingPortNumber = port;
  }
  // Lets the loop run until no probe runs and nothing is pending. A quick loopback probe runs
  // on no thread, and only this clock ends its wait: it gets a moment for its answer.
  void Settle() {
    ASSERT_TRUE(RunUntil([&] { return !form.monitor().ProbeThreadRunning(); }, 10000));
    if (form.monitor().ProbeRunning())
      RunUntil([&] { return !form.monitor().ProbeRunning(); }, 100);
    dispatcher.ProcessEvents();
  }
  // Moves the fake clock in steps of `step` ms until `done`; returns the ticks it took.
  uint32_t AdvanceUntil(const std::function<bool()>& done, uint32_t step, uint32_t limit) {
    const uint32_t start = clock.TickMs();
    while (!done() && clock.TickMs() - start < limit) {
      Settle();
      if (done()) break;
      clock.Advance(step);
      dispatcher.ProcessEvents();
    }
    return clock.TickMs() - start;
  }
};

TEST(PingMonitor, ThePauseBetweenProbesFollowsPingPause) {
  struct Case {
    int32_t pause;  // the setting as read
    uint32_t expected;
  };
  const Case cases[] = {{2000, 2000}, {10000, 10000}, {100, 100}, {99, 10000}, {0, 10000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pause);
    Paced t;
    Peer silent(Peer::Silent);
    t.Echo(silent.port(), 10);  // the probe does not wait: the pause alone sets the pace
    t.form.state().PingPause = c.pause;
    t.form.monitor().StartMonitoring();
    ASSERT_TRUE(t.RunUntil([&] { return silent.accepted() == 1; }));
    t.Settle();
    EXPECT_EQ(t.form.monitor().PauseMs(), c.expected);
    t.clock.Advance(c.expected - 1);
    t.dispatcher.ProcessEvents();
    t.RunUntil([] { return false; }, 50);
    EXPECT_EQ(silent.accepted(), 1);
    t.clock.Advance(1);
    ASSERT_TRUE(t.RunUntil([&] { return silent.accepted() == 2; }));
    t.Settle();
    // The pause runs from the end of a probe, again.
    t.clock.Advance(c.expected - 1);
    t.RunUntil([] { return false; }, 50);
    EXPECT_EQ(silent.accepted(), 2);
    t.clock.Advance(1);
    ASSERT_TRUE(t.RunUntil([&] { return silent.accepted() == 3; }));
  }
}

TEST(PingMonitor, AShortPauseFindsAHungLinkInThreeProbes) {
  struct Case {
    int32_t pause;
    bool loopback;
    uint32_t expected;  // ticks from the first probe to the end of the client
  };
  // At PingInterval 200 echo probes wait 19 polls of 50 ms each, loopback probes 20. At the
  // specified pace a pause follows the end of each probe (the first runs from the start of
  // monitoring, so it covers the first probe's wait); quick probes start a pause apart,
  // whatever the one before took.
  const Case cases[] = {{2000, false, 2 * 2000 + 950},
                        {10000, false, 2 * 10000 + 2 * 950},
                        {2000, true, 2 * 2000 + 1000},
                        {10000, true, 2 * 10000 + 2 * 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pause << (c.loopback ? " loopback" : " echo"));
    Paced t;
    Peer silent(Peer::Silent);
    t.Echo(silent.port(), 200);
    if (c.loopback) {
      t.form.controls()["EnableLoopPing"].SetChecked(true);
      t.form.controls()["PingPort"].SetText(std::to_string(FreePort() - 1));
    }
    t.form.state().PingPause = c.pause;
    const uint32_t start = t.clock.TickMs();
    t.form.monitor().StartMonitoring();
    t.AdvanceUntil([&] { return !t.client->IsRunning(); }, 50, 60000);
    EXPECT_FALSE(t.client->IsRunning());
    EXPECT_EQ(t.client->ExitCode(), 255u);
    EXPECT_EQ(t.Count("Missed too many pings, restarting"), 1);
    const uint32_t took = t.clock.TickMs() - start;
    EXPECT_GE(took, c.expected);
    // The probe's thread runs beside the test's clock steps: a slow machine (or a sanitizer)
    // can let a few 50 ms steps pass at the end. A probe too many or a wrong pause is off by
    // 950 ms or more.
    EXPECT_LE(took, c.expected + 300);
  }
}

// At either pace: a connection per probe would cost plink more than the probe itself.
TEST(PingMonitor, ProbesShareAConnectionWhileItCarriesAnswers) {
  struct Case {
    int32_t pause;
    bool loopback;
    bool shared;
  };
  const Case cases[] = {
      {5000, false, true}, {10000, false, true}, {5000, true, true}, {10000, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pause << (c.loopback ? " loopback" : " echo"));
    Paced t;
    // Loopback probes go through the stand-in tunnel to the responder and back.
    const int responder = FreePort();
    Peer peer(c.loopback ? Peer::Forward : Peer::Echo, responder);
    // An echo probe's polls move this clock themselves, about 1 ms of real time each: it
    // needs enough of them for the peer's answer. A loopback probe's wait ends on this
    // clock's timer, moved by the test.
    t.Echo(peer.port(), c.loopback ? 200 : 2000);
    if (c.loopback) {
      t.form.controls()["EnableLoopPing"].SetChecked(true);
      t.form.controls()["PingPort"].SetText(std::to_string(responder - 1));
    }
    t.form.state().PingPause = c.pause;
    auto probes = [&](int n) {
      t.AdvanceUntil([&] { return peer.lines() >= n; }, 100, 4 * c.pause);
      t.AdvanceUntil([&] { return !t.form.monitor().ProbeRunning(); }, 50, 4 * c.pause);
      ASSERT_EQ(peer.lines(), n);
    };
    t.form.monitor().StartMonitoring();
    probes(3);
    EXPECT_EQ(t.form.session().MissedPings, 0);
    EXPECT_EQ(t["Form1"].Caption().rfind("Quillmarsh [ping: 3 rtt: ", 0), 0u)
        << t["Form1"].Caption();
    EXPECT_EQ(peer.accepted(), c.shared ? 1 : 3);
    if (!c.shared) continue;
    // The far end closed it: the next probe opens another and is answered.
    peer.DropConnections();
    ASSERT_TRUE(t.RunUntil([&] { return !peer.Dropping(); }));
    probes(4);
    EXPECT_EQ(peer.accepted(), 2);
    EXPECT_EQ(t.form.session().MissedPings, 0);
    EXPECT_FALSE(t.LoggedContaining("Ping thread error"));
    // A lost probe: the next one does not trust the connection that lost it.
    peer.Mute();
    probes(5);
    EXPECT_EQ(t.form.session().MissedPings, 1);
    probes(6);
    EXPECT_EQ(peer.accepted(), 3);
    EXPECT_EQ(t.form.session().MissedPings, 2);
  }
}

TEST(PingMonitor, TheHintCarriesTheLinksFigures) {
  Paced t;
  Peer echo(Peer::Echo);
  Peer silent(Peer::Silent);
  t.Echo(echo.port(), 2000);
  const uint32_t start = t.clock.TickMs();
  auto up = [&] { return monitor::LinkHealth::Duration(t.clock.TickMs() - start); };
  t.form.monitor().StartMonitoring();
  t.Settle();
  const std::string hint = t["TrayIcon1"].Hint();
  const std::string result = t["Form1"].Caption().substr(std::string("Quillmarsh").size());
  // A slow machine may let the next pause pass before the loop settles: count the answered
  // probes from the result rather than assume one.
  std::smatch seq;
  ASSERT_TRUE(std::regex_search(result, seq, std::regex("^ \\[ping: ([0-9]+) rtt: "))) << result;
  const int answered = std::stoi(seq[1].str());
  // The specified text first, then the figures.
  EXPECT_EQ(hint, "Connected to usr@srv" + result + " \u00b7 loss 0/" + std::to_string(answered) +
                      " \u00b7 up " + up())
      << hint;
  // A lost probe a minute later: the loss and the uptime move, the last result stays.
  echo.Mute();
  t.clock.Advance(61000);
  ASSERT_TRUE(t.RunUntil([&] { return t.form.session().MissedPings >= 1; }));
  t.Settle();
  const int lost = t.form.session().MissedPings;
  const std::string loss = "loss " + std::to_string(lost) + "/" + std::to_string(answered + lost);
  EXPECT_EQ(t["TrayIcon1"].Hint(),
            "Connected to usr@srv" + result + " \u00b7 " + loss + " \u00b7 up " + up());
  EXPECT_EQ(up().rfind("1m 1", 0), 0u) << up();  // 61 s and the probe's own wait
  const std::string line = t.form.monitor().HealthLine();
  EXPECT_EQ(line.rfind("Link: Connected to usr@srv; last round trip ", 0), 0u) << line;
  EXPECT_NE(line.find(", " + loss + ", up " + up() + ", rebuilt 0x"), std::string::npos) << line;
}

TEST(PingMonitor, ARebuiltTunnelProbesThroughAnotherServerPortAndSaysSoOnce) {
  Paced t;
  Peer silent(Peer::Silent);
  const int ping = silent.port();
  connection::CommandLineInputs in;
  in.default_executable = "plink";
  in.server = "srv";
  in.port = "22";
  in.user = "usr";
  in.arguments = "-N";
  in.local_tunnels = {"8080:127.0.0.1:80"};
  in.remote_tunnels = {"9000:127.0.0.1:22"};
  in.loop_ping = true;
  in.ping_port = std::to_string(ping);
  std::vector<std::string> argv;
  ASSERT_TRUE(connection::BuildCommandLine(in, nullptr, &argv));
  const std::vector<std::string> first = argv;
  auto& monitor = t.form.monitor();
  auto& session = t.form.session();
  t["EnableLoopPing"].SetChecked(true);
  t["PingPort"].SetText(std::to_string(ping));
  t.form.state().PingInterval = 10;
  session.PingPortNumber = ping;
  session.AttemptCount = 0;
  monitor.BeforeLaunch(argv);
  EXPECT_EQ(argv, first);
  // Three lost probes end the client, but say nothing about which port the server holds:
  // the next tunnel probes through the same one.
  monitor.StartMonitoring();
  t.AdvanceUntil([&] { return !t.client->IsRunning(); }, 1000, 60000);
  ASSERT_FALSE(t.client->IsRunning());
  session.AttemptCount = 1;
  monitor.BeforeLaunch(argv);
  EXPECT_EQ(argv, first);
  EXPECT_FALSE(t.LoggedContaining("The server may still hold loopback port"));
  // The server's refusal of the probe's forward does.
  monitor.Refused("plink.exe: Remote port forwarding from 127.0.0.1:" + std::to_string(ping) +
                  " refused");
  monitor.BeforeLaunch(argv);
  auto expected = first;
  const std::string p = std::to_string(ping), p1 = std::to_string(ping + 1);
  // Only the server's side of the probe's two forwards moves.
  const std::string old_l = "127.0.0.1:" + p + ":127.0.0.1:" + p;
  const std::string old_r = "127.0.0.1:" + p + ":127.0.0.1:" + p1;
  const int server = monitor::PingMonitor::NextServerPort(ping, ping, [](int) { return true; });
  ASSERT_NE(server, ping);
  const std::string s = std::to_string(server);
  for (auto& a : expected) {
    if (a == old_l) a = "127.0.0.1:" + p + ":127.0.0.1:" + s;
    if (a == old_r) a = "127.0.0.1:" + s + ":127.0.0.1:" + p1;
  }
  ASSERT_NE(expected, first);
  EXPECT_EQ(argv, expected);
  const std::string said = "The server may still hold loopback port " + p +
                           " for the session that stopped answering; probing through port " + s +
                           " instead";
  EXPECT_EQ(t.Count(said), 1);
  // The next launch of the session (no lost probes in between) keeps the new port, silently.
  session.AttemptCount = 2;
  monitor.BeforeLaunch(argv);
  EXPECT_EQ(argv, expected);
  EXPECT_EQ(t.Count(said), 1);
  // Refused again: the port moves on.
  t.client = nullptr;
  t.launcher.Add(FakeScript{});
  session.SetProcess(std::move(t.launcher.Launch({"plink"}).process));
  t.client = t.launcher.Last();
  session.MissedPings = 0;
  monitor.StartMonitoring();
  t.AdvanceUntil([&] { return !t.client->IsRunning(); }, 1000, 60000);
  ASSERT_FALSE(t.client->IsRunning());
  monitor.Refused("plink.exe: Remote port forwarding from 127.0.0.1:" + s + " refused");
  session.AttemptCount = 3;
  monitor.BeforeLaunch(argv);
  // The next free one of the probe's ports: another test running beside this one may hold
  // the port after `server` for a moment, so any later one will do.
  const std::string remote = argv[argv.size() - 2];  // before the closing -v
  const std::string tail = ":127.0.0.1:" + p1;
  ASSERT_EQ(remote.rfind("127.0.0.1:", 0), 0u) << remote;
  ASSERT_GT(remote.size(), tail.size() + 10);
  ASSERT_EQ(remote.substr(remote.size() - tail.size()), tail) << remote;
  const int third = std::stoi(remote.substr(10, remote.size() - tail.size() - 10));
  EXPECT_GT(third, server);
  EXPECT_LE(third, ping + 1 + monitor::PingMonitor::kServerPorts - 1);
  EXPECT_NE(
      std::find(argv.begin(), argv.end(), "127.0.0.1:" + p + ":127.0.0.1:" + std::to_string(third)),
      argv.end());
  EXPECT_EQ(t.form.monitor().Health().Rebuilds(), 1);
  // A new session starts from the arguments its start built, and moves nothing.
  t.launcher.Add(FakeScript{});
  session.SetProcess(std::move(t.launcher.Launch({"plink"}).process));
  t.client = t.launcher.Last();
  session.MissedPings = 0;
  monitor.StartMonitoring();
  t.AdvanceUntil([&] { return !t.client->IsRunning(); }, 1000, 60000);
  argv = first;
  session.AttemptCount = 0;
  monitor.BeforeLaunch(argv);
  EXPECT_EQ(argv, first);
}

TEST(PingMonitor, ARefusedProbeForwardMovesTheNextTunnelsServerPort) {
  Paced t;
  const int ping = 64400;
  std::vector<std::string> argv = {"plink", "srv",
                                   "-L",    "127.0.0.1:64400:127.0.0.1:64400",
                                   "-R",    "9000:127.0.0.1:22",
                                   "-R",    "127.0.0.1:64400:127.0.0.1:64401",
                                   "-v"};
  const auto first = argv;
  auto& monitor = t.form.monitor();
  auto& session = t.form.session();
  t["EnableLoopPing"].SetChecked(true);
  session.PingPortNumber = ping;
  // Before any launch there is no probe port to compare with.
  monitor.Refused("plink.exe: Remote port forwarding from 127.0.0.1:64400 refused");
  session.AttemptCount = 0;
  monitor.BeforeLaunch(argv);
  EXPECT_EQ(argv, first);
  // Another forward refused, or another line with the word: no move.
  session.AttemptCount = 1;
  for (const char* line : {"plink.exe: Remote port forwarding from 127.0.0.1:9000 refused",
                           "plink.exe: Remote port forwarding from 127.0.0.1:64400 enabled",
                           "plink.exe: FATAL ERROR: Connection refused"}) {
    SCOPED_TRACE(line);
    monitor.Refused(line);
    monitor.BeforeLaunch(argv);
    EXPECT_EQ(argv, first);
  }
  const int next = monitor::PingMonitor::NextServerPort(ping, ping, [](int) { return true; });
  const std::string n = std::to_string(next);
  monitor.Refused("plink.exe: Remote port forwarding from 127.0.0.1:64400 refused");
  monitor.BeforeLaunch(argv);
  EXPECT_EQ(argv[3], "127.0.0.1:64400:127.0.0.1:" + n);
  EXPECT_EQ(argv[5], "9000:127.0.0.1:22");
  EXPECT_EQ(argv[7], "127.0.0.1:" + n + ":127.0.0.1:64401");
  EXPECT_EQ(t.Count("The server may still hold loopback port 64400 for the session that stopped "
                    "answering; probing through port " +
                    n + " instead"),
            1);
  // The new port refused in turn moves on; the old one no longer counts.
  monitor.Refused("plink.exe: Remote port forwarding from 127.0.0.1:64400 refused");
  monitor.BeforeLaunch(argv);
  EXPECT_EQ(argv[7], "127.0.0.1:" + n + ":127.0.0.1:64401");
  monitor.Refused("plink.exe: Remote port forwarding from 127.0.0.1:" + n + " refused");
  monitor.BeforeLaunch(argv);
  const int third = monitor::PingMonitor::NextServerPort(ping, next, [](int) { return true; });
  EXPECT_EQ(argv[7], "127.0.0.1:" + std::to_string(third) + ":127.0.0.1:64401");
}

TEST(PingMonitor, EchoProbingLeavesTheArgumentsAlone) {
  Paced t;
  Peer silent(Peer::Silent);
  t.Echo(silent.port(), 10);
  t.form.monitor().StartMonitoring();
  t.AdvanceUntil([&] { return !t.client->IsRunning(); }, 1000, 60000);
  ASSERT_FALSE(t.client->IsRunning());
  std::vector<std::string> argv = {"plink", "srv", "-L",
                                   "127.0.0.1:" + std::to_string(silent.port()) + ":127.0.0.1:7"};
  const auto before = argv;
  t.form.session().AttemptCount = 1;
  t.form.monitor().BeforeLaunch(argv);
  EXPECT_EQ(argv, before);
  EXPECT_FALSE(t.LoggedContaining("probing through port"));
}

// Loopback monitoring of a program on the real clock through a stand-in tunnel: what reaches
// the tunnel's port is carried on to the responder, unless the tunnel is muted.
struct Looped : Live {
  int responder = FreePort();
  Peer tunnel{Peer::Forward, responder};
  explicit Looped(int32_t interval) {
    form.state().PingInterval = interval;
    form.session().PingPortNumber = tunnel.port();
    (*this)["EnableEchoPing"].SetChecked(false);
    (*this)["EnableLoopPing"].SetChecked(true);
    (*this)["PingPort"].SetText(std::to_string(responder - 1));
  }
  bool WaitProbeEnd(uint32_t ms = 20000) {
    return dispatcher.RunUntil([&] { return !form.monitor().ProbeRunning(); }, ms);
  }
  // Starts monitoring; its first probe goes around the loop and is answered.
  void StartAnswered() {
    form.monitor().StartMonitoring();
    ASSERT_TRUE(form.monitor().ResponderActive());
    ASSERT_TRUE(WaitProbeEnd());
    ASSERT_EQ(form.session().MissedPings, 0) << form.controls()["Form1"].Caption();
  }
  // Starts the next probe now, and waits until its line has reached the tunnel.
  void NextProbe() {
    const int before = tunnel.lines();
    form.monitor().PingTimerTimer();
    ASSERT_TRUE(form.monitor().ProbeRunning());
    ASSERT_TRUE(dispatcher.RunUntil([&] { return tunnel.lines() > before; }, 5000));
  }
  // Sends `line` to the responder on a connection of its own, and closes it.
  void SendToResponder(const std::string& line) {
    const int before = form.monitor().UnreportedLines();
    platform::TcpClient c;
    std::string error;
    ASSERT_TRUE(c.Connect(responder, &error)) << error;
    ASSERT_TRUE(c.WriteLine(line, &error)) << error;
    // The responder reads on a thread of its own: the line counts once it has been read,
    // which a probe answered at once could otherwise outrun.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (form.monitor().UnreportedLines() == before && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// Whether a connection was closed by the far end within `ms`.
bool ClosedByPeer(int fd, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
  }
  return false;
}

int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(PingMonitor, OnlyTheEchoOfTheProbeInFlightAnswersIt) {
  // While the probe waits, its line never comes back through the muted tunnel; something else
  // reaches the responder instead.
  struct Case {
    const char* what;
    std::function<std::string(const std::string& first, const std::string& in_flight)> line;
    bool answers;
  };
  auto seq_tick = [](const std::string& line) {
    const size_t bar = line.find('|');
    return std::make_pair(line.substr(4, bar - 4), std::stoull(line.substr(bar + 1)));
  };
  const Case cases[] = {
      {"the probe's own line", [](auto&, auto& in) { return in + "\r\n"; }, true},
      {"a forged first probe", [](auto&, auto&) { return std::string("PING1|1\r\n"); }, false},
      {"the last probe's answer again", [](auto& first, auto&) { return first + "\r\n"; }, false},
      {"the probe's number with another time",
       [&](auto&, auto& in) {
         auto [seq, tick] = seq_tick(in);
         return "PING" + seq + "|" + std::to_string(tick + 1) + "\r\n";
       },
       false},
      {"the next probe's number and time",
       [&](auto&, auto& in) {
         auto [seq, tick] = seq_tick(in);
         return "PING" + std::to_string(std::stoll(seq) + 1) + "|" + std::to_string(tick) + "\r\n";
       },
       false},
      {"the probe's line within a longer one",
       [](auto&, auto& in) { return "PING" + std::string(200, '9') + in + "\r\n"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Looped t(20000);  // a probe waits 100 s: only an answer ends it early
    t.StartAnswered();
    const std::string first = t.tunnel.LastLine();
    t.tunnel.Mute();
    t.form.session().MissedPings = 1;
    t.NextProbe();
    const std::string in_flight = t.tunnel.LastLine();
    ASSERT_NE(in_flight, first);
    t.SendToResponder(c.line(first, in_flight));
    const bool ended = t.WaitProbeEnd(c.answers ? 5000 : 500);
    EXPECT_EQ(ended, c.answers);
    if (!c.answers) {
      // Nothing else happened to the count while the probe waits.
      EXPECT_EQ(t.form.session().MissedPings, 1);
      t.form.monitor().StopPingTimer();
    }
    EXPECT_EQ(t.form.session().MissedPings, c.answers ? 0 : 2);
    EXPECT_EQ(t.Count("Ping timeout.  Counter: 2"), c.answers ? 0 : 1);
  }
}

TEST(PingMonitor, AnEchoThatIsNotTheProbesOwnLineIsLost) {
  struct Case {
    Peer::Mode mode;
    int answered;  // of two probes
  };
  // Forge answers "PING1|1" to each line, Replay the first probe's line to each.
  const Case cases[] = {{Peer::Echo, 2}, {Peer::Forge, 0}, {Peer::Replay, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Live t;
    Peer peer(c.mode);
    t.Probe(peer.port(), false, 400);
    t.Probe(peer.port(), false, 400);
    EXPECT_EQ(t.form.session().MissedPings, 2 - c.answered);
    EXPECT_EQ(t.Count("Ping timeout.  Counter: 1"), c.answered == 2 ? 0 : 1);
  }
}

TEST(PingMonitor, IdleConnectionsToTheResponderDoNotStallARealProbe) {
  Looped t(2000);
  t.StartAnswered();
  // Others hold connections open: silent, half a line, a whole line that answers nothing.
  std::vector<int> held;
  for (const char* text : {"", "", "PING", "PONG\r\n"}) {
    held.push_back(ConnectTo(t.responder));
    ASSERT_GE(held.back(), 0);
    send(held.back(), text, std::strlen(text), MSG_NOSIGNAL);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 3; ++i) {
    t.NextProbe();
    ASSERT_TRUE(t.WaitProbeEnd());
    EXPECT_EQ(t.form.session().MissedPings, 0) << t["Form1"].Caption();
  }
  EXPECT_FALSE(t.LoggedContaining("Ping timeout"));
  for (int fd : held) close(fd);
}

TEST(PingMonitor, TheResponderDropsConnectionsThatIdleOrSendTooLongALine) {
  struct Case {
    const char* what;
    std::string text;
    int32_t interval;  // a probe's wait is about five times this, in ms
    int within_ms;
  };
  const Case cases[] = {
      {"nothing", "", 200, 5000},
      {"half a line", "PING12|3", 200, 5000},
      // A probe would wait for minutes: only the length can end these at once.
      {"a line without end", "PING" + std::string(4096, '7'), 60000, 1000},
      {"a long line", "PING" + std::string(300, '7') + "|1\r\n", 60000, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Looped t(c.interval);
    t.tunnel.Mute();
    t.form.monitor().StartMonitoring();
    ASSERT_TRUE(t.form.monitor().ResponderActive());
    int fd = ConnectTo(t.responder);
    ASSERT_GE(fd, 0);
    send(fd, c.text.data(), c.text.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(ClosedByPeer(fd, c.within_ms));
    close(fd);
  }
}

TEST(TcpResponder, SeveralConnectionsAreServedAtOnce) {
  std::mutex mu;
  std::vector<std::string> seen;
  platform::TcpResponder responder([&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(text);
    return true;
  });
  const int port = FreePort();
  std::string error;
  ASSERT_TRUE(responder.Start(port, &error)) << error;
  // Four connections open in turn; the last one opened writes first.
  std::vector<std::unique_ptr<platform::TcpClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<platform::TcpClient>());
    ASSERT_TRUE(clients.back()->Connect(port, &error)) << error;
  }
  std::vector<std::string> expected;
  for (int i = 3; i >= 0; --i) {
    const std::string line = "PING" + std::to_string(i) + "|5";
    expected.push_back(line);
    ASSERT_TRUE(clients[static_cast<size_t>(i)]->WriteLine(line + "\r\n", &error));
    // Each line is handed over while the connections opened before it are still open.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (seen.size() == expected.size() || std::chrono::steady_clock::now() > until) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(seen, expected);
}

TEST(PingMonitor, EachLaunchStartsTheSequenceSomewhereElse) {
  Live t;
  t["EnableLoopPing"].SetChecked(false);
  t["EnableEchoPing"].SetChecked(true);
  std::vector<int32_t> starts;
  for (int attempt = 0; attempt < 4; ++attempt) {
    t.form.session().AttemptCount = attempt % 2;
    t.form.session().PingSequence = 0;  // as the worker leaves it before each launch
    std::vector<std::string> argv{"plink", "srv"};
    t.form.monitor().BeforeLaunch(argv);
    const int32_t start = t.form.session().PingSequence;
    EXPECT_GE(start, 0);
    EXPECT_LE(start, 2147483646);
    starts.push_back(start);
  }
  std::sort(starts.begin(), starts.end());
  // Four equal draws out of two thousand million: never, short of a fixed start.
  EXPECT_EQ(std::unique(starts.begin(), starts.end()), starts.end());
}

TEST(PingMonitor, LinesThatAnswerNoProbeAreReportedOncePerBurst) {
  Looped t(2000);
  t.StartAnswered();
  auto reported = [&] {
    int n = 0;
    for (const auto& line : t.Texts())
      if (line.find("that answer no probe") != std::string::npos) ++n;
    return n;
  };
  auto probe = [&] {
    t.NextProbe();
    ASSERT_TRUE(t.WaitProbeEnd());
    ASSERT_EQ(t.form.session().MissedPings, 0);
  };
  for (int i = 0; i < 5; ++i) t.SendToResponder("PING1|1\r\n");
  probe();
  EXPECT_EQ(reported(), 1);
  for (int i = 0; i < 3; ++i) t.SendToResponder("PING" + std::to_string(i) + "|7\r\n");
  probe();
  EXPECT_EQ(reported(), 1);  // the same burst
  probe();                   // a quiet probe ends it
  t.SendToResponder("PING1|1\r\n");
  probe();
  EXPECT_EQ(reported(), 2);
}

// Runs `script` with bash as user and group 65534, with its arguments.
int RunAsNobody(const std::string& script, const std::vector<std::string>& args) {
  std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups bash -c '" + script + "' x";
  for (const auto& a : args) cmd += " '" + a + "'";
  return std::system(cmd.c_str());
}

TEST(PingMonitor, AnotherUsersConnectionToTheResponderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
  ASSERT_EQ(RunAsNobody("true", {}), 0);
  for (bool other_user : {false, true}) {
    SCOPED_TRACE(other_user ? "another user" : "the program's user");
    Looped t(20000);
    t.StartAnswered();
    t.tunnel.Mute();
    t.form.session().MissedPings = 1;
    t.NextProbe();
    // The other user even knows the line in flight.
    const std::string line = t.tunnel.LastLine();
    if (other_user) {
      // It connects; whether its line still leaves once the connection is refused does not matter.
      EXPECT_EQ(RunAsNobody("exec 3<>/dev/tcp/127.0.0.1/$1 || exit 3; "
                            "printf \"%s\\r\\n\" \"$2\" >&3 2>/dev/null; exit 0",
                            {std::to_string(t.responder), line}),
                0);
    } else {
      t.SendToResponder(line + "\r\n");
    }
    const bool ended = t.WaitProbeEnd(other_user ? 1000 : 5000);
    EXPECT_EQ(ended, !other_user);
    if (other_user) {
      t.form.monitor().StopPingTimer();
      EXPECT_EQ(t.form.session().MissedPings, 2);
      int refused = 0;
      for (const auto& l : t.Texts())
        if (l.find("from other users") != std::string::npos) ++refused;
      EXPECT_EQ(refused, 1);
    }
  }
}

TEST(TcpResponder, RefusesOtherUsersWhereTheKernelTellsAndServesWhereItCannot) {
  struct Case {
    const char* what;
    std::optional<uint32_t> owner;
    bool served;
  };
  const uint32_t me = geteuid();
  const Case cases[] = {{"this user", me, true},
                        {"another user", me + 1000, false},
                        {"no answer from the kernel", std::nullopt, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::mutex mu;
    std::vector<std::string> seen;
    std::vector<uint32_t> refused;
    int asked_local = 0;
    platform::TcpResponder responder(
        [&](const std::string& line) {
          std::lock_guard<std::mutex> lock(mu);
          seen.push_back(line);
          return true;
        },
        [&](uint32_t uid) {
          std::lock_guard<std::mutex> lock(mu);
          refused.push_back(uid);
        },
        [&](int local, int) {
          std::lock_guard<std::mutex> lock(mu);
          asked_local = local;
          return c.owner;
        });
    const int port = FreePort();
    std::string error;
    ASSERT_TRUE(responder.Start(port, &error)) << error;
    const int fd = ConnectTo(port);
    ASSERT_GE(fd, 0);
    send(fd, "PING5|6\r\n", 9, MSG_NOSIGNAL);
    EXPECT_EQ(ClosedByPeer(fd, 300), !c.served);
    close(fd);
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(asked_local, port);
    EXPECT_EQ(seen, c.served ? std::vector<std::string>{"PING5|6"} : std::vector<std::string>{});
    EXPECT_EQ(refused, c.served ? std::vector<uint32_t>{} : std::vector<uint32_t>{me + 1000});
  }
}

TEST(SockDiag, TellsWhoOpenedALoopbackConnection) {
  Peer listener(Peer::Silent);
  const int fd = ConnectTo(listener.port());
  ASSERT_GE(fd, 0);
  sockaddr_in mine{};
  socklen_t len = sizeof mine;
  getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &len);
  const auto uid = platform::LoopbackPeerUid(listener.port(), ntohs(mine.sin_port));
  // A port nobody uses has no owner.
  const auto none = platform::LoopbackPeerUid(listener.port(), FreePort());
  close(fd);
  const int diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (diag < 0) GTEST_SKIP() << "the kernel offers no socket diagnostics here";
  close(diag);
  ASSERT_TRUE(uid.has_value());
  EXPECT_EQ(*uid, geteuid());
  EXPECT_FALSE(none.has_value());
}

}  // namespace
}  // namespace qm::test
