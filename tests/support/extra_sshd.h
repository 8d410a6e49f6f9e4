// A second OpenSSH sshd beside the fixture's, for a test that takes one server away while
// another stays: the fixture's host key A, user and password, in the fixture's network
// namespace (so that a forward reaches the same echo service), with a relay on the root
// namespace's 127.0.0.1:port as the fixture's own server has. Stop takes it away as a server
// that goes down: listener, relay and every live connection.
#pragma once
#include <signal.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_fixture.h"
#include "support/fakes.h"
#include "support/spawn.h"

namespace qm::test {

class ExtraSshd {
 public:
  explicit ExtraSshd(int port) : port_(port) {}
  ~ExtraSshd() { Stop(); }
  ExtraSshd(const ExtraSshd&) = delete;
  ExtraSshd& operator=(const ExtraSshd&) = delete;

  // Empty once the server's banner comes through the relay; else what went wrong.
  std::string Start() {
    const std::string fixture = Fx("QM_FIXTURE_DIR");
    std::string config = Slurp(fixture + "/sshd_config_A");
    if (config.empty()) return "no " + fixture + "/sshd_config_A";
    config = std::regex_replace(config, std::regex("(^|\n)Port [0-9]+"),
                                "$1Port " + std::to_string(port_));
    config = std::regex_replace(config, std::regex("(^|\n)PidFile [^\n]*"),
                                "$1PidFile " + dir_.path() + "sshd.pid");
    dir_.Write("sshd_config", config);
    const std::string p = std::to_string(port_);
    sshd_ = Spawn({"ip", "netns", "exec", Fx("QM_NETNS"), "/usr/sbin/sshd", "-D", "-e", "-f",
                   dir_.path() + "sshd_config"},
                  dir_.path() + "sshd.out", dir_.path() + "sshd.log", {});
    relay_ = Spawn({"socat", "TCP-LISTEN:" + p + ",bind=127.0.0.1,fork,reuseaddr",
                    "EXEC:ip netns exec " + Fx("QM_NETNS") + " socat STDIO TCP\\:127.0.0.1\\:" + p},
                   dir_.path() + "relay.out", dir_.path() + "relay.err", {});
    if (sshd_ <= 0 || relay_ <= 0) return "sshd or socat could not be started";
    if (!WaitUntil([&] { return EchoThrough(port_, "", 1000).rfind("SSH-", 0) == 0; }, 15000))
      return "no SSH banner on 127.0.0.1:" + p + "\n" + Log() + Slurp(dir_.path() + "relay.err");
    return "";
  }

  // The server goes down: relay and listener first, then every connection's own processes.
  void Stop() {
    for (pid_t* pid : {&relay_, &sshd_}) {
      if (*pid <= 0) continue;
      std::vector<pid_t> all{*pid};
      for (size_t i = 0; i < all.size(); ++i)
        for (pid_t child : Children(all[i])) all.push_back(child);
      for (pid_t p : all) kill(p, SIGKILL);
      WaitExit(*pid, 5000);
      *pid = -1;
    }
  }

  // plink's host-key cache line for this port: the fixture's server's, whose key this is.
  std::string HostKeyLine() const {
    const std::string seeded = Slurp(Fx("QM_SEEDED_PUTTYDIR") + "/sshhostkeys");
    const std::string at = "@" + Fx("QM_PORT") + ":127.0.0.1 ";
    std::istringstream in(seeded);
    std::string line;
    while (std::getline(in, line)) {
      const size_t found = line.find(at);
      if (found != std::string::npos)
        return line.substr(0, found) + "@" + std::to_string(port_) + ":127.0.0.1 " +
               line.substr(found + at.size()) + "\n";
    }
    return "";
  }
  std::string Log() { return Slurp(dir_.path() + "sshd.log"); }

 private:
  int port_;
  TempDir dir_;
  pid_t sshd_ = -1, relay_ = -1;
};

}  // namespace qm::test
