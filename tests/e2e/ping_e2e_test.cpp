// Probes through the real tunnel: round trips shown after the connection becomes stable, in
// both modes, and a tunnel that stops carrying traffic while plink runs on, noticed and
// rebuilt.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "monitor/ping_wire.h"
#include "support/e2e_fixture.h"
#include "support/spawn.h"

namespace qm::test {
namespace {

std::vector<int> SessionPids() {
  std::vector<int> pids;
  std::string cmd = "bash '" + std::string(QM_SOURCE_DIR) + "/scripts/fixture/session-pids.sh' '" +
                    QM_FIXTURE_DIR + "'";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return pids;
  int pid;
  while (fscanf(f, "%d", &pid) == 1) pids.push_back(pid);
  pclose(f);
  return pids;
}

bool CaptionShowsAPing(LiveProgram& p) {
  return p["Form1"].Caption().find(" [ping: ") != std::string::npos;
}

// The caption shows the answer of a probe of this session by its count from 1, not by the number
// it carried through the tunnel (which starts anywhere with each client), and a round trip.
void ExpectCaptionShowsTheLastProbe(LiveProgram& p) {
  const std::string caption = p["Form1"].Caption();
  const int32_t sent = p.form.session().PingSequence;
  const std::string prefix = "Quillmarsh [ping: ";
  ASSERT_EQ(caption.rfind(prefix, 0), 0u) << caption;
  const size_t end = caption.find(" rtt: ", prefix.size());
  ASSERT_NE(end, std::string::npos) << caption;
  const int32_t shown = std::stoi(caption.substr(prefix.size(), end - prefix.size()));
  // A few probes have run since the tunnel came up.
  EXPECT_GE(shown, 1) << caption;
  EXPECT_LE(shown, 10) << caption << "\n" << p.Dump();
  EXPECT_NE(shown, sent) << caption << " shows the wire's number";
}

TEST(Ping, LoopbackProbesShowTheirRoundTripOnceStable) {
  QM_REQUIRE_FIXTURE();
  LiveProgram p;
  p["EnableLoopPing"].SetChecked(true);
  p["PingPort"].SetText("64100");
  p.desktop.box_answers.push_back(platform::MsgResult::Yes);
  p.Connect();
  ASSERT_TRUE(p.WaitFor("Connection is stable")) << p.Dump();
  EXPECT_TRUE(p.form.monitor().ResponderActive());
  ASSERT_TRUE(p.RunUntil([&] { return CaptionShowsAPing(p); }, 15000)) << p.Dump();
  ExpectCaptionShowsTheLastProbe(p);
  // The hint carries the same result as the caption.
  const std::string result = p["Form1"].Caption().substr(std::string("Quillmarsh").size());
  EXPECT_NE(p["TrayIcon1"].Hint().find("Connected to " + Fx("QM_USER") + "@127.0.0.1" + result),
            std::string::npos)
      << p["TrayIcon1"].Hint();
  EXPECT_FALSE(p.LoggedContaining("Ping timeout"));
  EXPECT_FALSE(p.LoggedContaining("refused"));
  // plink's connections to the responder are this user's, and carry the probes' own lines.
  EXPECT_FALSE(p.LoggedContaining("answer no probe"));
}

TEST(Ping, EchoProbesShowTheirRoundTripOnceStable) {
  QM_REQUIRE_FIXTURE();
  LiveProgram p;
  p["EnableEchoPing"].SetChecked(true);
  p["PingPort"].SetText("64200");
  p.form.state().EchoPort = Fx("QM_ECHO_PORT");
  p.desktop.box_answers.push_back(platform::MsgResult::Yes);
  p.Connect();
  ASSERT_TRUE(p.WaitFor("Connection is stable")) << p.Dump();
  EXPECT_FALSE(p.form.monitor().ResponderActive());
  ASSERT_TRUE(p.RunUntil([&] { return CaptionShowsAPing(p); }, 15000)) << p.Dump();
  ExpectCaptionShowsTheLastProbe(p);
  EXPECT_FALSE(p.LoggedContaining("Ping timeout"));
}

TEST(Ping, ATunnelThatStopsCarryingTrafficIsRebuilt) {
  QM_REQUIRE_FIXTURE();
  LiveProgram p;
  p["EnableEchoPing"].SetChecked(true);
  p["PingPort"].SetText("64300");
  p["ReconnectOnFailure"].SetChecked(true);
  p["RetryDelay"].SetText("1");
  p.form.state().EchoPort = Fx("QM_ECHO_PORT");
  p.form.state().PingInterval = 200;  // a probe waits (200 - 1) / 10 = 19 polls of 50 ms
  p.desktop.box_answers.push_back(platform::MsgResult::Yes);
  p.Connect();
  ASSERT_TRUE(p.WaitFor("plink.exe: Access granted")) << p.Dump();
  // The server starts the session's own process just after it grants access.
  std::vector<int> stale;
  ASSERT_TRUE(p.RunUntil(
      [&] {
        stale = SessionPids();
        return stale.size() == 1;
      },
      5000))
      << stale.size();
  // The server's session hangs: plink notices nothing, only the probes do.
  ASSERT_EQ(kill(stale[0], SIGSTOP), 0);
  auto stopped = std::chrono::steady_clock::now();
  bool detected = p.WaitFor("Missed too many pings, restarting", 90000);
  // As a server would time the hung session out.
  kill(stale[0], SIGCONT);
  kill(stale[0], SIGKILL);
  ASSERT_TRUE(detected) << p.Dump();
  EXPECT_EQ(p.Count("Ping timeout.  Counter: 1"), 1);
  EXPECT_EQ(p.Count("Ping timeout.  Counter: 2"), 1);
  EXPECT_EQ(p.Count("Ping timeout.  Counter: 3"), 1);
  ASSERT_TRUE(p.WaitFor("Reconnecting in 1 second(s), attempt: 1 of 6")) << p.Dump();
  ASSERT_TRUE(p.RunUntil([&] { return p.Count("Connection is stable") == 2; }, 30000)) << p.Dump();
  ASSERT_TRUE(p.RunUntil([&] { return CaptionShowsAPing(p); }, 15000)) << p.Dump();
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - stopped)
                  .count();
  RecordProperty("ms_from_stop_to_answered_probe", static_cast<int>(took));
  std::printf("from SIGSTOP to an answered probe on the new tunnel: %lld ms\n",
              static_cast<long long>(took));
  // The answer is the new client's own probe's.
  ExpectCaptionShowsTheLastProbe(p);
  EXPECT_FALSE(p.LoggedContaining("FATAL ERROR: SSH connection was terminated unexpectedly"));
}

TEST(Ping, AfterAHungServerSessionTheRebuiltTunnelStaysUp) {
  QM_REQUIRE_FIXTURE();
  LiveProgram p;
  // Every line, also those the status log's back scroll would drop.
  std::vector<std::string> log;
  p.form.log().SetLineObserver([&](const std::string& line) { log.push_back(line); });
  auto count = [&](const std::string& part, size_t from = 0) {
    int n = 0;
    for (size_t i = from; i < log.size(); ++i)
      if (log[i].find(part) != std::string::npos) ++n;
    return n;
  };
  const std::string moved =
      "The server may still hold loopback port 64240 for the session that stopped answering; "
      "probing through port 64242 instead";
  p["EnableLoopPing"].SetChecked(true);
  p["PingPort"].SetText("64240");
  p["ReconnectOnFailure"].SetChecked(true);
  p["RetryDelay"].SetText("1");
  p.form.state().PingInterval = 200;  // a loopback probe waits 20 polls of 50 ms
  p.form.state().PingPause = 1000;    // three lost probes take about 5 s
  p.desktop.box_answers.push_back(platform::MsgResult::Yes);
  p.Connect();
  ASSERT_TRUE(p.WaitFor("Connection is stable")) << p.Dump();
  ASSERT_TRUE(p.RunUntil([&] { return CaptionShowsAPing(p); }, 15000)) << p.Dump();
  std::vector<int> stale = SessionPids();
  ASSERT_EQ(stale.size(), 1u);
  // The server's session hangs and stays: it holds the remote forward of port 64240.
  ASSERT_EQ(kill(stale[0], SIGSTOP), 0);
  struct EndAtExit {
    int pid;
    ~EndAtExit() {
      kill(pid, SIGCONT);
      kill(pid, SIGKILL);
    }
  } end_at_exit{stale[0]};
  ASSERT_TRUE(p.RunUntil([&] { return count("Missed too many pings, restarting") > 0; }, 60000))
      << p.Dump();
  ASSERT_TRUE(p.RunUntil([&] { return count("Connection is stable") == 2; }, 30000)) << p.Dump();
  EXPECT_EQ(count(moved), 1) << p.Dump();
  EXPECT_EQ(count("Remote port forwarding from 127.0.0.1:64242 enabled"), 1) << p.Dump();
  p["Form1"].SetCaption("");
  ASSERT_TRUE(p.RunUntil([&] { return CaptionShowsAPing(p); }, 15000)) << p.Dump();
  const size_t back = log.size();
  // At this cadence a tunnel whose probes are lost is rebuilt every 6 to 7 s: 25 s would
  // see that more than three times.
  p.RunUntil([] { return false; }, 25000);
  // Two rebuilds: the one after the hang, and the one after the server refused the probe's
  // forward on the port its hung session still holds; lost probes alone move nothing.
  EXPECT_EQ(count("Reconnecting in "), 2) << p.Dump();
  EXPECT_EQ(count("Remote port forwarding from 127.0.0.1:64240 refused"), 1) << p.Dump();
  EXPECT_EQ(count("Connection is stable"), 2) << p.Dump();
  EXPECT_EQ(count("Missed too many pings, restarting", back), 0) << p.Dump();
  EXPECT_EQ(count("Ping timeout", back), 0) << p.Dump();
  // The answers that came on the kept connection were all the probes' own.
  EXPECT_EQ(count("answer no probe", back), 0) << p.Dump();
  EXPECT_EQ(count("from other users"), 0) << p.Dump();
  EXPECT_EQ(count(moved), 1);
  const std::string hint = p["TrayIcon1"].Hint();
  EXPECT_NE(hint.find(" \u00b7 rebuilt 1x"), std::string::npos) << hint;
  EXPECT_NE(hint.find(" \u00b7 up "), std::string::npos) << hint;
}

// The client dies while the server's session hangs on (a crash, a lost network seen by the
// client first): the next tunnel's probe forward is refused, which plink says with -v, and the
// tunnel after it probes through another server port.
TEST(Ping, ARefusedProbeForwardMovesTheProbesToAnotherServerPort) {
  QM_REQUIRE_FIXTURE();
  LiveProgram p;
  std::vector<std::string> log;
  p.form.log().SetLineObserver([&](const std::string& line) { log.push_back(line); });
  auto count = [&](const std::string& part) {
    int n = 0;
    for (const auto& l : log)
      if (l.find(part) != std::string::npos) ++n;
    return n;
  };
  p["EnableLoopPing"].SetChecked(true);
  p["PingPort"].SetText("64250");
  p["ReconnectOnFailure"].SetChecked(true);
  p["RetryDelay"].SetText("1");
  p.form.state().PingInterval = 200;
  p.form.state().PingPause = 1000;
  p.desktop.box_answers.push_back(platform::MsgResult::Yes);
  p.Connect();
  ASSERT_TRUE(p.WaitFor("Connection is stable")) << p.Dump();
  std::vector<int> stale = SessionPids();
  ASSERT_EQ(stale.size(), 1u);
  ASSERT_EQ(kill(stale[0], SIGSTOP), 0);
  struct EndAtExit {
    int pid;
    ~EndAtExit() {
      kill(pid, SIGCONT);
      kill(pid, SIGKILL);
    }
  } end_at_exit{stale[0]};
  std::vector<pid_t> clients = ChildrenNamed(getpid(), "plink");
  ASSERT_EQ(clients.size(), 1u);
  ASSERT_EQ(kill(clients[0], SIGKILL), 0);
  ASSERT_TRUE(p.RunUntil([&] { return count("Connection is stable") == 2; }, 40000)) << p.Dump();
  EXPECT_EQ(count("Remote port forwarding from 127.0.0.1:64250 refused"), 1) << p.Dump();
  EXPECT_EQ(count("The server may still hold loopback port 64250 for the session that stopped "
                  "answering; probing through port 64252 instead"),
            1)
      << p.Dump();
  EXPECT_EQ(count("Missed too many pings, restarting"), 0) << p.Dump();
  p["Form1"].SetCaption("");
  ASSERT_TRUE(p.RunUntil([&] { return CaptionShowsAPing(p); }, 15000)) << p.Dump();
  const int restarts = count("Reconnecting in ");
  p.RunUntil([] { return false; }, 10000);
  EXPECT_EQ(count("Reconnecting in "), restarts) << p.Dump();
}

}  // namespace
}  // namespace qm::test
