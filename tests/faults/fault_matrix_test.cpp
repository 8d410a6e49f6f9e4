// Every fault a kept tunnel meets, against the program without a window as a user or a
// service manager runs it: a copy of the binary in a directory of its own, the real plink,
// the fixture's sshd. After each fault the same checks: the status lines it must print, the
// tunnel back through a user's forward where it must come back, the settings file intact,
// every status line also in the log file, no descriptor, thread or zombie left behind, and
// the documented exit code. Run as root (mounts, the fixture's user and namespace):
//   ctest --test-dir build -L faults            (about four minutes)
//   ctest --test-dir build -L faults -R Hung    (one row, the fixture comes with it)
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/scramble.h"
#include "support/e2e_fixture.h"
#include "support/mock_logind.h"
#include "support/spawn.h"
#include "support/tray_program.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

constexpr int32_t kSalt1 = 171717, kSalt2 = -29;
constexpr const char* kEchoLine = "PING7|4242";

// Where the program's directory or its log file lives.
enum class Place {
  Plain,         // a writable temporary directory
  ReadOnlyDir,   // the program's directory bind-mounted read-only
  FullDisk,      // the program's directory a small tmpfs, filled to the last byte
  ReadOnlyLogs,  // the log file's directory bind-mounted read-only
};

// What the settings file must look like at the end.
enum class Settings {
  Untouched,   // byte for byte as the test wrote it, or as it was at the quiet point
  SameValues,  // saved again (a session start saves): other salts, the same values
};

struct Live;

struct Row {
  const char* name;
  // INI keys written beside (or instead of) the common ones; an empty value drops the key.
  std::map<std::string, std::string> ini;
  Place place = Place::Plain;
  bool terminal = false;               // standard input is a terminal
  bool logind = false;                 // a mock logind on a private system bus
  bool stable_first = true;            // the fault comes after a stable session (the quiet point)
  std::function<bool(Live&)> fault;    // false: the fault could not be set up
  std::vector<std::string> lines;      // status texts after the fault, in this order
  int lines_within_ms = 90000;         // how long they may take
  std::vector<std::string> absent;     // status texts that must not appear after the fault
  std::function<void(Live&)> recover;  // undoes the fault once the lines are there
  bool tunnel_back = true;             // the user's forward carries traffic at the end
  Settings settings = Settings::Untouched;
  std::optional<int> exits_itself;    // the exit code when the program ends on its own
  bool sigterm_is_the_fault = false;  // the fault was SIGTERM: exit 0 follows from it
};

// One running program and what the checks need of it.
struct Live {
  Row row;
  int fwd_port;
  TempDir prog, logs, putty, stage, home;
  std::string dir;  // the program's directory as the program sees it
  std::string bin, ini_path, log_path, out_path, err_path;
  std::string original_ini;
  pid_t pid = -1;
  int pty = -1;
  std::set<pid_t> clients;  // every plink seen
  std::optional<MockLogind> logind;
  std::vector<int> sockets;    // ports a row holds while the program runs
  std::vector<pid_t> stopped;  // server sessions a row stopped

  Live(const Row& r, int port) : row(r), fwd_port(port) {}
  ~Live() {
    if (pid > 0) KillWithChildren(pid);
    // Only what is still what it was: a number may have gone to another process meanwhile.
    for (pid_t c : clients)
      if (Comm(c) == "plink") kill(c, SIGKILL);
    if (pty >= 0) close(pty);
    for (int fd : sockets) close(fd);
    for (pid_t p : stopped)
      if (Comm(p).rfind("sshd", 0) == 0) {
        kill(p, SIGCONT);
        kill(p, SIGKILL);
      }
  }
  std::string Out() { return Slurp(out_path); }
  std::string Err() { return Slurp(err_path); }
  // A file of the program's directory as the program sees it (it may sit in its own mounts).
  std::string ProgFile(const std::string& name) {
    if (row.place != Place::FullDisk) return Slurp(dir + name);
    return Slurp("/proc/" + std::to_string(pid) + "/root" + dir + name);
  }
  void NoteClients() {
    if (pid <= 0) return;
    for (pid_t c : ChildrenNamed(pid, "plink")) clients.insert(c);
  }
  std::string Dump() { return "--- stdout\n" + Out() + "--- stderr\n" + Err(); }
};

std::string Ini(const std::map<std::string, std::string>& keys) {
  std::string text = "[Connection]\n";
  for (const auto& [k, v] : keys)
    if (!v.empty()) text += k + "=" + v + "\n";
  return text;
}

std::map<std::string, std::string> ParseIni(const std::string& text) {
  std::map<std::string, std::string> keys;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t eq = line.find('=');
    if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// Every key but the salted password equal, and the password reads back to the same text.
::testing::AssertionResult SameValues(const std::string& before, const std::string& after) {
  auto a = ParseIni(before), b = ParseIni(after);
  auto password = [](std::map<std::string, std::string>& m) {
    std::string p = m["Password"].empty()
                        ? ""
                        : settings::DecodePassword(m["Password"], std::stoi(m["PasswordSalt1"]),
                                                   std::stoi(m["PasswordSalt2"]));
    for (const char* k : {"Password", "PasswordSalt1", "PasswordSalt2"}) m.erase(k);
    return p;
  };
  const std::string pa = password(a), pb = password(b);
  if (pa != pb) return ::testing::AssertionFailure() << "password \"" << pa << "\" -> " << pb;
  for (const auto& [k, v] : a)
    if (b.count(k) == 0 || b[k] != v)
      return ::testing::AssertionFailure() << k << "=" << v << " became " << b[k] << "\n" << after;
  return ::testing::AssertionSuccess();
}

// The texts of the stamped status lines, and the stamped lines themselves.
const std::regex kStamp(R"(^\[\d\d:\d\d:\d\d \d\d/\d\d\] )");

std::vector<std::string> StampedLines(const std::string& text, bool crlf) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (crlf) {
      if (line.empty() || line.back() != '\r') {
        out.push_back("<not ended by CR LF> " + line);
        continue;
      }
      line.pop_back();
    }
    if (std::regex_search(line, kStamp)) out.push_back(line);
  }
  return out;
}

std::vector<std::string> Texts(const std::string& text) {
  std::vector<std::string> out;
  for (auto& l : StampedLines(text, false)) out.push_back(l.substr(l.find("] ") + 2));
  return out;
}

int Count(const std::string& text, const std::string& status) {
  int n = 0;
  for (auto& t : Texts(text)) n += t == status;
  return n;
}

// Waits until `lines` appear in this order among the status texts from index `from` on.
bool WaitLines(Live& r, size_t from, const std::vector<std::string>& lines, int ms,
               std::string* missing) {
  auto found = [&] {
    auto t = Texts(r.Out());
    size_t at = from;
    for (const auto& want : lines) {
      while (at < t.size() && t[at] != want) ++at;
      if (at == t.size()) {
        *missing = want;
        return false;
      }
      ++at;
    }
    return true;
  };
  return WaitUntil(
      [&] {
        r.NoteClients();
        return found();
      },
      ms);
}

size_t Entries(const std::string& dir) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

struct Counts {
  size_t fds = 0, threads = 0;
  bool operator==(const Counts& o) const { return fds == o.fds && threads == o.threads; }
};

Counts CountsOf(pid_t pid) {
  const std::string p = "/proc/" + std::to_string(pid);
  return {Entries(p + "/fd"), Entries(p + "/task")};
}

std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << c.fds << " descriptors, " << c.threads << " threads";
}

std::string FdList(pid_t pid) {
  std::string out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    out += e.path().filename().string() + " -> " + fs::read_symlink(e.path(), ec).string() + "\n";
  return out;
}

// The counts once two readings a little apart agree: a quiet moment of the program.
Counts QuietCounts(pid_t pid) {
  Counts last = CountsOf(pid);
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Counts now = CountsOf(pid);
    if (now == last) return now;
    last = now;
  }
  return last;
}

// Children of `pid` that have ended and were not waited for.
std::vector<pid_t> Zombies(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = Slurp(e.path().string() + "/stat");
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(stat.substr(close_paren + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == pid && state == 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

std::vector<pid_t> SessionPids() {
  std::vector<pid_t> pids;
  const std::string cmd = "bash '" + std::string(QM_SOURCE_DIR) +
                          "/scripts/fixture/session-pids.sh' '" + QM_FIXTURE_DIR + "'";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return pids;
  int pid;
  while (fscanf(f, "%d", &pid) == 1) pids.push_back(pid);
  pclose(f);
  return pids;
}

bool KillServerSession(Live&) {
  auto pids = SessionPids();
  if (pids.size() != 1) return false;
  return kill(pids[0], SIGKILL) == 0;
}

// A loopback port bound by this test: listening when `listen_too`, else refusing.
int HoldPort(bool listen_too, int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      (listen_too && listen(fd, 8) != 0) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// Starts argv with standard input from `in_path`, output and errors into files.
pid_t SpawnWithInput(const std::vector<std::string>& argv, const std::string& in_path,
                     const std::string& out, const std::string& err,
                     const std::vector<std::string>& extra_env) {
  // One entry a name: a shell between us and the program would let the last one win.
  std::vector<std::string> env_store(extra_env);
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool overridden = false;
    for (const auto& x : extra_env) overridden = overridden || x.rfind(name, 0) == 0;
    if (!overridden) env_store.push_back(entry);
  }
  std::vector<char*> env, args;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_store(argv);
  for (auto& a : arg_store) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// plink's host-key cache with the fixture's key A, made once.
const std::string& SeededHostKeys() {
  static TempDir dir;
  static bool seeded = false;
  if (!seeded) {
    SeedHostKey(dir);
    seeded = !::testing::Test::HasFatalFailure();
  }
  static const std::string none;
  return seeded ? dir.path() : none;
}

bool Sshd(const std::string& action) {
  return FixtureScript("sshd.sh", action);
}

// Sets up the program's directory and starts the program as the row says.
::testing::AssertionResult Start(Live& r) {
  const Row& row = r.row;
  const std::string& keys = SeededHostKeys();
  if (keys.empty()) return ::testing::AssertionFailure() << "no host key to seed";
  fs::copy_file(keys + "sshhostkeys", r.putty.path() + "sshhostkeys");
  // The program's files are made in `stage` when a fresh file system gets a copy of them.
  const bool staged = row.place == Place::FullDisk;
  r.dir = r.prog.path();
  TempDir& files = staged ? r.stage : r.prog;
  r.bin = r.dir + "quillmarsh-headless";
  r.ini_path = r.dir + "work-quillmarsh.ini";
  r.log_path = r.logs.path() + "tunnel.log";
  r.out_path = r.logs.path() + "out.txt";
  r.err_path = r.logs.path() + "err.txt";
  fs::copy_file(QM_HEADLESS_BIN, files.path() + "quillmarsh-headless");
  fs::permissions(files.path() + "quillmarsh-headless", fs::perms::owner_all);
  std::map<std::string, std::string> ini = {
      {"Host", Fx("QM_HOST")},
      {"Port", Fx("QM_PORT")},
      {"Username", Fx("QM_USER")},
      {"Password", settings::EncodePassword(Fx("QM_PASSWORD"), kSalt1, kSalt2)},
      {"PasswordSalt1", std::to_string(kSalt1)},
      {"PasswordSalt2", std::to_string(kSalt2)},
      {"FullPathLogfile", r.log_path},
      {"Reconnect", "1"},
      {"RetryDelay", "1"},
      {"EnableLoopPing", "0"},
      {"EnableEchoPing", "0"},
      {"ConfirmClose", "0"},
      {"Verbose", "1"}};
  for (const auto& [k, v] : row.ini) ini[k] = v;
  r.original_ini = Ini(ini);
  files.Write("work-quillmarsh.ini", r.original_ini);
  files.Write("localports.txt", "");
  files.Write("work-localports.txt", "127.0.0.1:" + std::to_string(r.fwd_port) +
                                         ":127.0.0.1:" + Fx("QM_ECHO_PORT") + "\n");

  // The program's files stay in its directory, also where it could not write there.
  std::vector<std::string> env = {"PUTTYDIR=" + r.putty.path(), "HOME=" + r.home.path(),
                                  "QUILLMARSH_HOME=" + r.dir};
  if (row.logind) {
    r.logind.emplace();
    if (!r.logind->Start()) return ::testing::AssertionFailure() << r.logind->Errors();
    for (auto& e : r.logind->Env()) env.push_back(e);
  }
  // The faults of the file system live in a mount namespace of the program's own, so that
  // nothing stays mounted when the program ends, however it ends.
  std::vector<std::string> argv;
  auto in_namespace = [&](const std::string& script) {
    argv = {"unshare", "-m", "--propagation", "private", "sh", "-ec", script, "sh"};
  };
  const std::string d = "'" + r.dir + "'", logs = "'" + r.logs.path() + "'";
  switch (row.place) {
    case Place::Plain:
      break;
    case Place::ReadOnlyDir:
      in_namespace("mount --bind " + d + " " + d + "; mount -o remount,bind,ro " + d + "; exec " +
                   d + "quillmarsh-headless work");
      break;
    case Place::ReadOnlyLogs:
      // The output files must stay writable: they move out of the read-only directory.
      r.out_path = r.prog.path() + "out.txt";
      r.err_path = r.prog.path() + "err.txt";
      in_namespace("mount --bind " + logs + " " + logs + "; mount -o remount,bind,ro " + logs +
                   "; exec " + d + "quillmarsh-headless work");
      break;
    case Place::FullDisk:
      // Room for the files and not one byte more: a save cannot write its new file.
      in_namespace("mount -t tmpfs -o size=" +
                   std::to_string(fs::file_size(files.path() + "quillmarsh-headless") + (1 << 20)) +
                   " qmfull " + d + "; cp -a '" + r.stage.path() + ".' " + d +
                   "; dd if=/dev/zero of=" + d + "filler bs=1024 2>/dev/null || true; exec " + d +
                   "quillmarsh-headless work");
      break;
  }
  if (argv.empty())
    argv = {r.bin, "work"};
  else
    argv.push_back("work");
  if (row.terminal) {
    r.pty = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (r.pty < 0 || grantpt(r.pty) != 0 || unlockpt(r.pty) != 0)
      return ::testing::AssertionFailure() << "no terminal";
    r.pid = SpawnWithInput(argv, ptsname(r.pty), r.out_path, r.err_path, env);
  } else {
    r.pid = SpawnWithInput(argv, "/dev/null", r.out_path, r.err_path, env);
  }
  if (r.pid <= 0) return ::testing::AssertionFailure() << "could not start " << argv[0];
  return ::testing::AssertionSuccess();
}

bool TunnelCarries(Live& r, int ms) {
  return WaitUntil(
      [&] { return EchoThrough(r.fwd_port, kEchoLine, 1000) == std::string(kEchoLine) + "\n"; },
      ms);
}

Row Named(const char* name) {
  Row row;
  row.name = name;
  return row;
}

// The matrix. Forward ports 64610 + the row's index, the probes' 64690: no other test uses them.
std::vector<Row> Rows() {
  std::vector<Row> rows;
  const std::string reconnect1 = "Reconnecting in 1 second(s), attempt: 1 of 6";

  Row killed = Named("ServerSessionKilled");
  killed.fault = KillServerSession;
  killed.lines = {"Disconnected", reconnect1, "Sending password", "Connection is stable"};
  rows.push_back(killed);

  Row refusing = Named("ServerRefusesLogins");
  refusing.fault = [](Live&) { return Sshd("restart C"); };
  // The refused password is not sent again: only the user can give another, so a service
  // manager must not restart the program for it.
  refusing.lines = {"Disconnected",
                    reconnect1,
                    "Sending password",
                    "The server refused the password; it is not sent again",
                    "plink.exe: Access denied",
                    "The server refused the stored password and there is no terminal to ask for "
                    "another: store the right one with \"quillmarsh-passwd work\"",
                    "Manually terminated",
                    "Done"};
  refusing.absent = {"Connection is stable", "Reconnecting in 1 second(s), attempt: 2 of 6"};
  refusing.recover = [](Live&) { Sshd("restart A"); };
  refusing.tunnel_back = false;
  refusing.exits_itself = 78;
  rows.push_back(refusing);

  Row hung = Named("ServerSessionHung");
  hung.ini = {{"EnableEchoPing", "1"},
              {"EchoPort", Fx("QM_ECHO_PORT")},
              {"PINGPort", "64690"},
              {"PingInterval", "1000"},
              {"PingPause", "1000"}};
  hung.fault = [](Live& r) {
    auto pids = SessionPids();
    if (pids.size() != 1 || kill(pids[0], SIGSTOP) != 0) return false;
    r.stopped.push_back(pids[0]);
    return true;
  };
  hung.lines = {"Ping timeout.  Counter: 1",
                "Ping timeout.  Counter: 2",
                "Ping timeout.  Counter: 3",
                "Missed too many pings, restarting",
                "Disconnected",
                reconnect1,
                "Connection is stable"};
  hung.recover = [](Live& r) {
    // As a server would time the hung session out.
    for (pid_t p : r.stopped) {
      kill(p, SIGCONT);
      kill(p, SIGKILL);
    }
    r.stopped.clear();
  };
  rows.push_back(hung);

  Row wrong = Named("WrongPassword");
  wrong.ini = {{"Password", settings::EncodePassword("not-the-password", kSalt1, kSalt2)}};
  wrong.stable_first = false;
  // The refused password is sent once: the server counts every wrong one against the
  // account, and only the user can give another.
  wrong.lines = {"Sending password",
                 "The server refused the password; it is not sent again",
                 "plink.exe: Access denied",
                 "The server refused the stored password and there is no terminal to ask for "
                 "another: store the right one with \"quillmarsh-passwd work\"",
                 "Manually terminated",
                 "Done"};
  wrong.absent = {"Connection is stable", "Reconnecting in 1 second(s), attempt: 1 of 6",
                  "Too many authentication failures"};
  wrong.tunnel_back = false;
  wrong.settings = Settings::SameValues;
  wrong.exits_itself = 78;
  rows.push_back(wrong);

  Row hostkey = Named("HostKeyChanged");
  hostkey.fault = [](Live&) { return Sshd("restart B"); };
  hostkey.lines = {"Disconnected",
                   reconnect1,
                   "The server's host key has changed since it was accepted and there is no "
                   "terminal to confirm the new one: ask the server's administrator whether the "
                   "change is expected, then connect once in a terminal (quillmarsh-headless "
                   "work) to accept the new key",
                   "Manually terminated",
                   "User canceled connection",
                   "Done"};
  hostkey.absent = {"Sending password", "Connection is stable"};
  hostkey.recover = [](Live&) { Sshd("restart A"); };
  hostkey.tunnel_back = false;
  // Only its user can decide about the new key: a status of its own, not restarted by systemd.
  hostkey.exits_itself = 78;
  rows.push_back(hostkey);

  Row missing = Named("PlinkMissing");
  missing.ini = {{"Executable", "/nonexistent/quillmarsh-faults/plink"}};
  missing.stable_first = false;
  missing.lines = {"FATAL ERROR: Error launching executable", "Done"};
  missing.absent = {"Disconnected", "Reconnecting in 1 second(s), attempt: 1 of 6"};
  missing.tunnel_back = false;
  missing.settings = Settings::SameValues;
  missing.exits_itself = 1;
  rows.push_back(missing);

  Row readonly = Named("SettingsDirectoryReadOnly");
  readonly.place = Place::ReadOnlyDir;
  readonly.stable_first = false;
  readonly.lines = {"<unable to save>", "Connection is stable"};
  rows.push_back(readonly);

  Row full = Named("DiskFullDuringTheSave");
  full.place = Place::FullDisk;
  full.stable_first = false;
  full.lines = {"<unable to save>", "Connection is stable"};
  rows.push_back(full);

  Row nolog = Named("LogFileUnwritable");
  nolog.place = Place::ReadOnlyLogs;
  nolog.fault = KillServerSession;
  nolog.lines = {"Disconnected", reconnect1, "Connection is stable"};
  rows.push_back(nolog);

  Row sleep = Named("SuspendAndResume");
  sleep.logind = true;
  sleep.fault = [](Live& r) {
    if (!r.logind->PrepareForSleep(true)) return false;
    std::string missing;
    if (!WaitLines(r, 0, {"Entering hibernate/standby", "Manually terminated", "Done"}, 15000,
                   &missing))
      return false;
    // Asleep: no client runs and the suspend may go on.
    if (!WaitUntil([&] { return ChildrenNamed(r.pid, "plink").empty(); }, 5000)) return false;
    if (!WaitUntil([&] { return !r.logind->HoldsDelay("Quillmarsh"); }, 5000)) return false;
    return r.logind->PrepareForSleep(false);
  };
  sleep.lines = {"Entering hibernate/standby",       "Manually terminated", "Done",
                 "Returned from hibernate/standby ", "Sending password",    "Connection is stable"};
  sleep.settings = Settings::SameValues;  // the new session saved them
  rows.push_back(sleep);

  Row connecting = Named("SigtermWhileConnecting");
  connecting.stable_first = false;
  connecting.ini = {{"Port", "<black hole>"}};
  connecting.fault = [](Live& r) {
    // plink has connected and waits for a banner that never comes.
    if (!WaitUntil(
            [&] {
              r.NoteClients();
              return !r.clients.empty();
            },
            15000))
      return false;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (Count(r.Out(), "Disconnected") > 0) return false;  // it was not a black hole
    return kill(r.pid, SIGTERM) == 0;
  };
  connecting.lines = {"Manually terminated", "Done"};
  connecting.absent = {"Disconnected", "Connection is stable"};
  connecting.tunnel_back = false;
  connecting.settings = Settings::SameValues;
  connecting.sigterm_is_the_fault = true;
  rows.push_back(connecting);

  Row delay = Named("SigtermDuringTheRetryDelay");
  delay.stable_first = false;
  delay.ini = {{"Port", "<refusing>"}, {"RetryDelay", "30"}};
  delay.fault = [](Live& r) {
    std::string missing;
    if (!WaitLines(r, 0, {"Reconnecting in 30 second(s), attempt: 1 of 6"}, 15000, &missing))
      return false;
    return kill(r.pid, SIGTERM) == 0;
  };
  // No client runs to be terminated; the stop cuts the delay short, long before its end.
  delay.lines = {"Done"};
  delay.lines_within_ms = 10000;
  delay.absent = {"Reconnecting in 30 second(s), attempt: 2 of 6"};
  delay.tunnel_back = false;
  delay.settings = Settings::SameValues;
  delay.sigterm_is_the_fault = true;
  rows.push_back(delay);

  Row prompt = Named("SigtermWhileThePasswordPromptIsOpen");
  prompt.stable_first = false;
  prompt.terminal = true;
  prompt.ini = {{"Password", ""}, {"PasswordSalt1", ""}, {"PasswordSalt2", ""}};
  prompt.fault = [](Live& r) {
    if (!WaitUntil([&] { return Has(r.Err(), "@" + Fx("QM_HOST") + ": "); }, 15000)) return false;
    return kill(r.pid, SIGTERM) == 0;
  };
  prompt.lines = {"Done"};
  prompt.absent = {"Sending password", "Connection is stable"};
  prompt.tunnel_back = false;
  prompt.sigterm_is_the_fault = true;  // nothing saved: the question was never answered
  rows.push_back(prompt);

  // A switch of profile is the tray program's alone, through its tray menu; the program
  // without a window has none, so it has no row here.
  return rows;
}

class FaultMatrix : public ::testing::TestWithParam<size_t> {};

TEST_P(FaultMatrix, RecoversAsDocumentedAndLeavesNothingBehind) {
  QM_REQUIRE_FIXTURE();
  Live r(Rows()[GetParam()], 64610 + static_cast<int>(GetParam()));
  const Row& row = r.row;
  // Ports that stand for a server that takes connections and never answers, or refuses them.
  for (auto& [k, v] : r.row.ini) {
    if (v != "<black hole>" && v != "<refusing>") continue;
    int port = 0;
    int fd = HoldPort(v == "<black hole>", &port);
    ASSERT_GE(fd, 0);
    r.sockets.push_back(fd);
    v = std::to_string(port);
  }
  ASSERT_TRUE(Start(r));
  const std::string unable = "Unable to write to " + r.ini_path;
  auto expand = [&](std::vector<std::string> lines) {
    for (auto& l : lines)
      if (l == "<unable to save>") l = unable;
    return lines;
  };

  std::optional<Counts> quiet;
  std::string quiet_ini = r.original_ini;
  std::string missing;
  if (row.stable_first) {
    ASSERT_TRUE(WaitLines(r, 0, {"Connection is stable"}, 30000, &missing)) << r.Dump();
    ASSERT_TRUE(TunnelCarries(r, 5000)) << "the forward carried nothing before the fault\n"
                                        << r.Dump();
    quiet = QuietCounts(r.pid);
    quiet_ini = r.ProgFile("work-quillmarsh.ini");
    ASSERT_TRUE(SameValues(r.original_ini, quiet_ini));
  }
  const size_t mark = Texts(r.Out()).size();
  const std::string keys_before = r.putty.Read("sshhostkeys");
  // The server is put back however the row ends: the next row needs it as it was.
  struct Recovery {
    Live& r;
    bool done = false;
    void Now() {
      if (!done && r.row.recover) r.row.recover(r);
      done = true;
    }
    ~Recovery() { Now(); }
  } recovery{r};
  if (row.fault) {
    ASSERT_TRUE(row.fault(r)) << "the fault could not be set up\n" << r.Dump();
  }
  const bool seen = WaitLines(r, mark, expand(row.lines), row.lines_within_ms, &missing);
  recovery.Now();
  ASSERT_TRUE(seen) << "missing \"" << missing << "\"\n" << r.Dump();
  const std::vector<std::string> all = Texts(r.Out());
  const std::vector<std::string> after(all.begin() + static_cast<long>(mark), all.end());
  for (const auto& a : row.absent)
    EXPECT_EQ(std::count(after.begin(), after.end(), a), 0) << a << "\n" << r.Dump();
  // plink was never told to store another server's key.
  EXPECT_EQ(r.putty.Read("sshhostkeys"), keys_before);

  if (row.tunnel_back) {
    EXPECT_TRUE(TunnelCarries(r, 20000)) << "the forward did not come back\n" << r.Dump();
  }
  const bool running = !row.exits_itself && !row.sigterm_is_the_fault;
  size_t before_end = 0;
  if (running) {
    if (quiet) {
      // Counted at a quiet moment again: nothing the fault touched was left open.
      Counts now = CountsOf(r.pid);
      WaitUntil(
          [&] {
            now = CountsOf(r.pid);
            return now == *quiet;
          },
          10000);
      EXPECT_EQ(now, *quiet) << FdList(r.pid);
    }
    EXPECT_EQ(Zombies(r.pid), std::vector<pid_t>{});
    const std::string ini_now = r.ProgFile("work-quillmarsh.ini");
    if (row.settings == Settings::Untouched)
      EXPECT_EQ(ini_now, quiet_ini) << "the settings file changed";
    else
      EXPECT_TRUE(SameValues(r.original_ini, ini_now));
    before_end = Texts(r.Out()).size();
    ASSERT_EQ(kill(r.pid, SIGTERM), 0);
  }
  r.NoteClients();
  auto status = WaitExit(r.pid, row.exits_itself ? 60000 : 15000);
  ASSERT_TRUE(status.has_value()) << "still running\n" << r.Dump();
  r.pid = -1;
  ASSERT_TRUE(WIFEXITED(*status)) << "wait status " << *status << "\n" << r.Dump();
  EXPECT_EQ(WEXITSTATUS(*status), row.exits_itself.value_or(0)) << r.Dump();
  if (!running) {
    // Nothing of these rows sits in mounts of the program's own.
    const std::string ini_now = Slurp(r.ini_path);
    if (row.settings == Settings::Untouched)
      EXPECT_EQ(ini_now, quiet_ini) << "the settings file changed";
    else
      EXPECT_TRUE(SameValues(r.original_ini, ini_now));
  }
  if (running) {
    std::string missing_end;
    EXPECT_TRUE(WaitLines(r, before_end, {"Manually terminated", "Done"}, 0, &missing_end))
        << r.Dump();
  }
  // Every client ended with the program.
  for (pid_t c : r.clients)
    EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(c) || Comm(c) != "plink"; }, 5000))
        << "plink " << c << " outlived the program";

  // The log file holds every stamped line of the output, in order; an unwritable one was
  // reported once and is not there.
  const std::string out = r.Out();
  std::vector<std::string> printed = StampedLines(out, false);
  if (row.place == Place::ReadOnlyLogs) {
    const std::string note = "Unable to write to log file " + r.log_path;
    EXPECT_EQ(Count(out, note), 1) << out;
    EXPECT_FALSE(fs::exists(r.log_path));
  } else {
    EXPECT_EQ(StampedLines(Slurp(r.log_path), true), printed);
    EXPECT_EQ(Count(out, "Unable to write to log file " + r.log_path), 0) << out;
  }
  if (HasFailure()) std::cerr << r.Dump();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(Rows()[info.param].name);
                         });

}  // namespace
}  // namespace qm::test
