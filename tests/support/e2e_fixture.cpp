/*
 * Links the end-to-end tests to a running sshd fixture. The fixture's env file is parsed once into
 * a map, and Fx hands its values to the form's login fields, so a LiveProgram logs in with what
 * the fixture wrote. The TCP helpers work on loopback only: EchoThrough connects and sends,
 * LineCatcher accepts, and both collect their bytes through ReadLine under a deadline.
 */
#include "support/e2e_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

namespace qm::test {

const std::map<std::string, std::string>& FixtureEnv() {
  // Built on the first call and kept for the whole process, so a later change of the file is not
  // seen. A file that cannot be opened gives an empty map, which QM_REQUIRE_FIXTURE tests for.
  static const std::map<std::string, std::string> env = [] {
    std::map<std::string, std::string> m;
    std::ifstream in(std::string(QM_FIXTURE_DIR) + "/env");
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string v = line.substr(eq + 1);
      // Strips one matching pair of quotes, so 'a b' becomes a b. The size test keeps a lone quote
      // character from counting as its own pair.
      if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
      m[line.substr(0, eq)] = v;
    }
    return m;
  }();
  return env;
}

std::string Fx(const std::string& key) {
  auto it = FixtureEnv().find(key);
  return it == FixtureEnv().end() ? "" : it->second;
}

// `args` reaches the shell unquoted, so it may carry several words.
bool FixtureScript(const std::string& script, const std::string& args) {
  std::string cmd = "bash '" + std::string(QM_SOURCE_DIR) + "/scripts/fixture/" + script + "' '" +
                    QM_FIXTURE_DIR + "' " + args + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

static int ConnectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One deadline covers the whole line, however many reads it takes. The result keeps the newline
// and any bytes read along with it; on timeout or end of stream it is what had arrived so far,
// perhaps nothing.
static std::string ReadLine(int fd, int timeout_ms) {
  std::string got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.find('\n') == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

std::string EchoThrough(int port, const std::string& line, int timeout_ms) {
  int fd = ConnectLoopback(port);
  if (fd < 0) return "";
  std::string out = line + "\n";
  if (write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
    close(fd);
    return "";
  }
  std::string got = ReadLine(fd, timeout_ms);
  close(fd);
  return got;
}

LineCatcher::LineCatcher(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd_, 1) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

LineCatcher::~LineCatcher() {
  if (fd_ >= 0) close(fd_);
}

// The timeout applies first to the connection and again to its line, so 1000 can take about 2000
// ms. With fd_ at -1 poll ignores the entry, and the result is empty after the timeout.
std::string LineCatcher::Catch(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return "";
  int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (c < 0) return "";
  std::string got = ReadLine(c, timeout_ms);
  close(c);
  return got;
}

LiveProgram::LiveProgram() : LiveProgram(std::string()) {}

LiveProgram::LiveProgram(const std::string& ini) {
  setenv("PUTTYDIR", puttydir.path().c_str(), 1);
  // Must be in place before FormCreate, since the settings are read at start.
  if (!ini.empty()) dir.Write("quillmarsh.ini", "[Connection]\n" + ini);
  form.FormCreate({});
  auto& c = form.controls();
  c["SSHServer"].SetText(Fx("QM_HOST"));
  c["SSHPort"].SetText(Fx("QM_PORT"));
  c["Username"].SetText(Fx("QM_USER"));
  c["DecPass"].SetText(Fx("QM_PASSWORD"));
  c["EnableLoopPing"].SetChecked(false);
  c["EnableEchoPing"].SetChecked(false);
  c["BeVerbose"].SetChecked(true);
}

LiveProgram::~LiveProgram() {
  // The members are still alive here, so the dispatcher can run until the worker is gone, for at
  // most ten seconds.
  if (form.connection().WorkerExists()) {
    form.connection().DoDisconnect();
    WaitSessionEnd(10000);
  }
}

bool LiveProgram::RunUntil(const std::function<bool()>& pred, uint32_t ms) {
  return dispatcher.RunUntil(pred, ms);
}

std::string LiveProgram::Dump() {
  std::string out;
  for (const auto& l : form.controls()["StatusMemo"].Lines()) out += l + "\n";
  return out;
}

}  // namespace qm::test
