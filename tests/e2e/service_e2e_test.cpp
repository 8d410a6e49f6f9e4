// The program without a window as a systemd service sees it: NOTIFY_SOCKET names a socket of
// the test, which receives what the service manager would. The real plink against the
// fixture's sshd, loopback probes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "settings/scramble.h"
#include "support/e2e_fixture.h"
#include "support/notify_socket.h"
#include "support/spawn.h"
#include "support/tray_program.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// Index of the first datagram matching `re` from `from` on; -1 when none does.
int Find(const std::vector<std::string>& got, const std::regex& re, int from = 0) {
  for (int i = from; i < static_cast<int>(got.size()); ++i)
    if (std::regex_search(got[static_cast<size_t>(i)], re)) return i;
  return -1;
}

std::string EnvironOf(pid_t pid) {
  std::string env = Slurp("/proc/" + std::to_string(pid) + "/environ");
  std::replace(env.begin(), env.end(), '\0', '\n');
  return env;
}

TEST(HeadlessService, TellsTheManagerWhenItIsReadyHowTheTunnelIsAndWhenItStops) {
  QM_REQUIRE_FIXTURE();
  TempDir dir, puttydir;
  const std::string bin = dir.path() + "quillmarsh-headless";
  fs::copy_file(QM_HEADLESS_BIN, bin);
  fs::permissions(bin, fs::perms::owner_all);
  SeedHostKey(puttydir);
  if (HasFatalFailure()) return;
  const int32_t salt1 = 8128, salt2 = -496;
  // Loopback probes on a port of this test's own; a short pause between probes where the
  // program knows that setting (the default 10 s otherwise: the waits below allow for it).
  dir.Write("work-quillmarsh.ini",
            FixtureLoginIni(salt1, salt2) +
                "EnableLoopPing=1\nEnableEchoPing=0\nPINGPort=64170\nPingPause=2000\n");
  NotifySocket manager(dir.path() + "notify");
  ASSERT_TRUE(manager.Bound());
  const std::string out_path = dir.path() + "out.txt";
  struct Program {
    pid_t pid = -1;
    ~Program() { KillWithChildren(pid); }
  } program;
  program.pid = Spawn({bin, "work"}, out_path, dir.path() + "err.txt",
                      {"PUTTYDIR=" + puttydir.path(), "NOTIFY_SOCKET=" + dir.path() + "notify"});
  ASSERT_GT(program.pid, 0);
  auto dump = [&] { return "received:\n" + manager.Dump() + "output:\n" + Slurp(out_path); };

  const std::string who = Fx("QM_USER") + "@" + Fx("QM_HOST");
  const std::regex connecting("^STATUS=\\(work\\) Connecting to " + who + "$");
  // The tunnel is stable and a probe came back: its round trip is in the status.
  const std::regex probed("^STATUS=\\(work\\) Connected to " + who +
                          " \\[ping: ([0-9]+) rtt: [0-9]+ms\\]");
  auto nth_probe = [&](int n) {
    return [&, n](const std::vector<std::string>& got) {
      for (const auto& d : got) {
        std::smatch m;
        if (std::regex_search(d, m, probed) && std::stoi(m[1]) >= n) return true;
      }
      return false;
    };
  };
  ASSERT_TRUE(manager.TakeUntil(nth_probe(1), 30000)) << dump();
  const auto& got = manager.Received();
  const int ready = Find(got, std::regex("^READY=1$"));
  const int connecting_at = Find(got, connecting);
  const int probed_at = Find(got, probed);
  EXPECT_EQ(ready, 0) << "the first word is READY=1\n" << dump();
  EXPECT_GT(connecting_at, ready) << dump();
  EXPECT_GT(probed_at, connecting_at) << dump();
  // The status follows the probes, not only the first one.
  ASSERT_TRUE(manager.TakeUntil(nth_probe(2), 30000)) << dump();

  // The client got nothing of the manager's: it cannot report in the program's name.
  const std::vector<pid_t> clients = ChildrenNamed(program.pid, "plink");
  ASSERT_EQ(clients.size(), 1u) << dump();
  const std::string client_env = EnvironOf(clients[0]);
  EXPECT_TRUE(Has(client_env, "PUTTYDIR=")) << client_env;  // it did get the rest
  EXPECT_FALSE(Has(client_env, "NOTIFY_SOCKET")) << client_env;

  const size_t before_stop = got.size();
  ASSERT_EQ(kill(program.pid, SIGTERM), 0);
  auto status = WaitExit(program.pid, 15000);
  ASSERT_TRUE(status.has_value()) << "still running 15 s after SIGTERM\n" << dump();
  program.pid = -1;
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  while (manager.Take(200)) {
  }
  const int stopping = Find(got, std::regex("^STOPPING=1$"), static_cast<int>(before_stop));
  EXPECT_GE(stopping, 0) << dump();
  // Said once, and nothing claims readiness again.
  EXPECT_EQ(std::count(got.begin(), got.end(), "STOPPING=1"), 1) << dump();
  EXPECT_EQ(std::count(got.begin(), got.end(), "READY=1"), 1) << dump();
  // A status is only sent when it changes, and once per probe: the hint changes when the
  // answer comes and again when the probe ends, and the two make one status.
  for (size_t i = 1; i < got.size(); ++i) EXPECT_NE(got[i], got[i - 1]) << dump();
  std::map<int, int> per_probe;
  for (const auto& d : got) {
    std::smatch m;
    if (std::regex_search(d, m, probed)) ++per_probe[std::stoi(m[1])];
  }
  for (const auto& [probe, n] : per_probe) EXPECT_EQ(n, 1) << "probe " << probe << "\n" << dump();
  // Every datagram is one line.
  for (const auto& d : got) EXPECT_EQ(d.find('\n'), std::string::npos) << d;
}

}  // namespace
}  // namespace qm::test
