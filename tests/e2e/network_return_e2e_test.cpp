// The network goes away and comes back while the program waits to reconnect: the program
// without a window runs in a network namespace of its own whose only way to the server is
// its default route, and the test takes that route away and puts it back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e_fixture.h"
#include "support/spawn.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

bool Sh(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A client machine joined to ours by a veth pair. The server's address lies outside the
// pair's subnet, so packets reach it only through the namespace's default route; a relay
// on that address carries connections to the fixture's sshd.
struct ClientNetwork {
  const std::string id = std::to_string(getpid());
  const std::string ns = "qmnr" + id;
  const std::string host_side = "qmnr" + id + "a";
  const std::string client_side = "qmnr" + id + "b";
  const std::string octet = std::to_string(getpid() % 250 + 1);
  const std::string gateway = "10.231." + octet + ".1";
  const std::string client = "10.231." + octet + ".2";
  const std::string server = "10.232." + octet + ".1";
  pid_t relay = -1;

  bool Up(const std::string& relay_log) {
    if (!Sh("ip netns add " + ns) ||
        !Sh("ip link add " + host_side + " type veth peer name " + client_side) ||
        !Sh("ip link set " + client_side + " netns " + ns) ||
        !Sh("ip addr add " + gateway + "/30 dev " + host_side) ||
        !Sh("ip addr add " + server + "/32 dev " + host_side) ||
        !Sh("ip link set " + host_side + " up") || !Sh("ip -n " + ns + " link set lo up") ||
        !Sh("ip -n " + ns + " addr add " + client + "/30 dev " + client_side) ||
        !Sh("ip -n " + ns + " link set " + client_side + " up") || !RouteBack())
      return false;
    relay = Spawn({"socat", "TCP-LISTEN:" + Fx("QM_PORT") + ",bind=" + server + ",reuseaddr,fork",
                   "TCP:127.0.0.1:" + Fx("QM_PORT")},
                  relay_log, relay_log, {});
    return relay > 0 && WaitUntil(
                            [&] {
                              return Sh("ip netns exec " + ns + " socat -T1 /dev/null TCP:" +
                                        server + ":" + Fx("QM_PORT") + ",connect-timeout=1");
                            },
                            10000);
  }
  bool RouteAway() { return Sh("ip -n " + ns + " route del default"); }
  bool RouteBack() { return Sh("ip -n " + ns + " route add default via " + gateway); }
  // One line through the client's forward to the echo service, from inside the namespace.
  bool Echoes(int port) {
    return Sh("{ echo qm-net-back | ip netns exec " + ns + " timeout 2 socat -T1 - TCP:127.0.0.1:" +
              std::to_string(port) + " 2>/dev/null | grep -q qm-net-back; }");
  }
  ~ClientNetwork() {
    if (relay > 0) {
      kill(relay, SIGTERM);
      WaitExit(relay, 5000);
    }
    Sh("ip link del " + host_side);
    Sh("ip netns del " + ns);
  }
};

TEST(NetworkReturn, ARetryDelayEndsWhenTheDefaultRouteComesBack) {
  QM_REQUIRE_FIXTURE();
  TempDir dir;
  TempDir puttydir;
  ClientNetwork net;
  ASSERT_TRUE(net.Up(dir.path() + "relay.log")) << "cannot build the client's namespace";
  const std::string bin = dir.path() + "quillmarsh-headless";
  fs::copy_file(QM_HEADLESS_BIN, bin);
  fs::permissions(bin, fs::perms::owner_all);
  const int forward = 64290;
  dir.Write("work-quillmarsh.ini",
            "[Connection]\nHost=" + net.server + "\nPort=" + Fx("QM_PORT") +
                "\nUsername=" + Fx("QM_USER") +
                "\nUseKeyfile=1\nUseBlankPhrase=1\nFullPathKeyfile=" + Fx("QM_KEY_NOPW") +
                "\nExecArguments=-N -ssh -2 -hostkey " + Fx("QM_HOSTKEY_A_FP") +
                "\nReconnect=1\nRetryForever=1\nRetryDelay=30\nEnableLoopPing=0\n"
                "EnableEchoPing=0\n");
  dir.Write("work-localports.txt",
            "127.0.0.1:" + std::to_string(forward) + ":127.0.0.1:" + Fx("QM_ECHO_PORT") + "\n");
  const std::string out = dir.path() + "out.txt";
  const pid_t pid = Spawn({"ip", "netns", "exec", net.ns, bin, "work"}, out, dir.path() + "err.txt",
                          {"PUTTYDIR=" + puttydir.path()});
  ASSERT_GT(pid, 0);
  struct Ender {
    pid_t pid;
    ~Ender() {
      kill(pid, SIGTERM);
      if (!WaitExit(pid, 10000)) {
        kill(pid, SIGKILL);
        WaitExit(pid, 5000);
      }
    }
  } ender{pid};
  ASSERT_TRUE(WaitUntil([&] { return Has(Slurp(out), "Connection is stable"); }, 30000))
      << Slurp(out) << Slurp(dir.path() + "err.txt");
  ASSERT_TRUE(WaitUntil([&] { return net.Echoes(forward); }, 10000)) << Slurp(out);

  // The network goes, and the server drops the session: the client ends and the program
  // waits to reconnect.
  ASSERT_TRUE(net.RouteAway());
  ASSERT_TRUE(FixtureScript("session-pids.sh", "| xargs -r kill -KILL")) << "no session to end";
  ASSERT_TRUE(WaitUntil([&] { return Has(Slurp(out), "Reconnecting in 30 second(s)"); }, 30000))
      << Slurp(out);
  const auto delay_began = Steady::now();
  // A moment inside the delay without a network: nothing ends it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(Has(Slurp(out), "The network is back"));

  ASSERT_TRUE(net.RouteBack());
  const auto route_back = Steady::now();
  ASSERT_TRUE(
      WaitUntil([&] { return Has(Slurp(out), "The network is back: reconnecting now"); }, 20000))
      << Slurp(out);
  ASSERT_TRUE(WaitUntil([&] { return net.Echoes(forward); }, 20000)) << Slurp(out);
  const auto traffic = Steady::now();
  const double since_route = std::chrono::duration<double>(traffic - route_back).count();
  const double since_delay = std::chrono::duration<double>(traffic - delay_began).count();
  RecordProperty("traffic_after_route_back_ms", static_cast<int>(since_route * 1000));
  std::printf("traffic again %.2f s after the route came back (%.2f s into a 30 s delay)\n",
              since_route, since_delay);
  // Well inside the 30 s the delay would otherwise have run.
  EXPECT_LT(since_delay, 20.0);
  // The next attempt starts after the line, not after the 30 s. Its own lines may reach the
  // log a moment after its forward carries traffic: plink's event log comes first.
  auto next_attempt_logged = [&] {
    const std::string log = Slurp(out);
    const size_t back = log.find("The network is back: reconnecting now");
    return back != std::string::npos &&
           log.find("plink.exe: Using username", back) != std::string::npos;
  };
  EXPECT_TRUE(WaitUntil(next_attempt_logged, 10000)) << Slurp(out);
  const std::string log = Slurp(out);
  const size_t back = log.find("The network is back: reconnecting now");
  EXPECT_EQ(log.find("The network is back", back + 1), std::string::npos) << "said once";
}

}  // namespace
}  // namespace qm::test
