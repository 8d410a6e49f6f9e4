// Probes through the real tunnel: round trips shown after the connection becomes stable, in
// both modes, and a tunnel that stops carrying traffic while plink runs on, noticed and
// rebuilt.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>

#include "support/e2e_fixture.h"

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
  const std::string caption = p["Form1"].Caption();
  EXPECT_EQ(caption.rfind("Quillmarsh [ping: 1 rtt: ", 0), 0u) << caption;
  EXPECT_NE(p["TrayIcon1"].Hint().find("Connected to " + Fx("QM_USER") + "@127.0.0.1 [ping: 1"),
            std::string::npos)
      << p["TrayIcon1"].Hint();
  EXPECT_FALSE(p.LoggedContaining("Ping timeout"));
  EXPECT_FALSE(p.LoggedContaining("refused"));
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
  EXPECT_EQ(p["Form1"].Caption().rfind("Quillmarsh [ping: 1 rtt: ", 0), 0u);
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
  std::vector<int> stale = SessionPids();
  ASSERT_EQ(stale.size(), 1u);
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
  // The probe counter starts again with the new client.
  EXPECT_EQ(p["Form1"].Caption().rfind("Quillmarsh [ping: 1 rtt: ", 0), 0u) << p["Form1"].Caption();
  EXPECT_FALSE(p.LoggedContaining("FATAL ERROR: SSH connection was terminated unexpectedly"));
}

}  // namespace
}  // namespace qm::test
