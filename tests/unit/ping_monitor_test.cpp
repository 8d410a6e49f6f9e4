// The link monitor: the probe line and its answer, the count of lost probes, the two modes
// over real loopback sockets, and stopping.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "monitor/ping_wire.h"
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
  enum Mode { Echo, Silent, Close, Garbage };
  explicit Peer(Mode mode) : mode_(mode) {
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

 private:
  void Run() {
    std::vector<int> open;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        int c = accept(fd_, nullptr, nullptr);
        ++accepted_;
        if (mode_ == Close) {
          close(c);
          continue;
        }
        open.push_back(c);
      }
      for (int c : open) {
        char buf[256];
        ssize_t n = recv(c, buf, sizeof(buf), MSG_DONTWAIT);
        if (n <= 0) continue;
        if (mode_ == Echo) send(c, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
        if (mode_ == Garbage) send(c, "PING1|later\r\n", 13, MSG_NOSIGNAL);
      }
    }
    for (int c : open) close(c);
  }
  Mode mode_;
  int fd_, port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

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
  EXPECT_EQ(t["Connect"].Caption(), "Connect");
  EXPECT_EQ(t["Connect1"].Caption(), "Connect");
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
  EXPECT_EQ(texts[0].rfind("Ping thread error: ", 0), 0u) << texts[0];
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
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].rfind("Ping thread error: ", 0), 0u);
  // The answer reset the count before its time field failed; the probe itself is lost.
  EXPECT_EQ(texts[1], "Ping timeout.  Counter: 1");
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
    EXPECT_EQ(t.Texts(), std::vector<std::string>{"Ping timeout.  Counter: 1"});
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

TEST(TcpResponder, NeverAnswersAndHandsOverWhatArrived) {
  std::mutex mu;
  std::string seen;
  platform::TcpResponder responder([&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mu);
    seen += text;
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
  EXPECT_EQ(seen, "PING9|100\r\n");
}

}  // namespace
}  // namespace qm::test
