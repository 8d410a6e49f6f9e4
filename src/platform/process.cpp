#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

extern char** environ;

namespace qm::platform {

namespace {

class PosixProcess : public ChildProcess {
 public:
  PosixProcess(pid_t pid, int in_fd, int out_fd) : pid_(pid), in_(in_fd), out_(out_fd) {
#ifdef SYS_pidfd_open
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~PosixProcess() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!reaped_ && !ReapLocked()) {
        // Nobody waits for it any more: no grace left to give.
        KillGroupLocked();
        int st;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
      }
      // A terminated client's group went when the client was reaped (ReapLocked), never
      // later: by then its id may be another's.
    }
    if (pidfd_ >= 0) close(pidfd_);
    if (wake_fd_ >= 0) close(wake_fd_);
    close(in_);
    close(out_);
  }

  WaitResult Wait(uint32_t timeout_ms) override {
    return WaitFor(timeout_ms, false);
  }

  WaitResult WaitOutputOrExit(uint32_t timeout_ms) override {
    return WaitFor(timeout_ms, true);
  }

  WaitResult WaitSettled(uint32_t poll_ms) override {
    if (pidfd_ < 0 || wake_fd_ < 0) return WaitFor(poll_ms, true);
    return WaitFor(UINT32_MAX, true);
  }

  size_t BytesAvailable() override {
    int n = 0;
    if (ioctl(out_, FIONREAD, &n) < 0 || n < 0) return 0;
    return static_cast<size_t>(n);
  }

  long Read(char* buf, size_t n) override {
    ssize_t r;
    do {
      r = read(out_, buf, n);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    return static_cast<long>(r);
  }

  bool Write(const std::string& data) override {
    ssize_t w;
    do {
      w = write(in_, data.data(), data.size());
    } while (w < 0 && errno == EINTR);
    return w == static_cast<ssize_t>(data.size());
  }

  bool IsRunning() override {
    std::lock_guard<std::mutex> lock(mu_);
    return !ReapOrEnforceLocked();
  }

  uint32_t ExitCode() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (forced_) return forced_code_;
    if (!reaped_) return 259;  // still active
    if (WIFEXITED(status_)) return static_cast<uint32_t>(WEXITSTATUS(status_));
    if (WIFSIGNALED(status_)) return 128u + static_cast<uint32_t>(WTERMSIG(status_));
    return 1;
  }

  void Terminate(uint32_t exit_code) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (reaped_ || ReapLocked()) return;  // it ended on its own: its own code stands
    if (!forced_) kill_at_ = Clock::now() + kTerminateGrace;
    forced_ = true;
    forced_code_ = exit_code;
    // The client leads its own session, so its group holds everything it started. plink has
    // no handler for SIGTERM and ends at once; anything that stays gets SIGKILL after the grace.
    kill(-pid_, SIGTERM);
    // A wait without a time limit must learn of the grace's end.
    if (wake_fd_ >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] ssize_t w = write(wake_fd_, &one, sizeof one);
    }
  }

 private:
  using Clock = std::chrono::steady_clock;
  using Instant = Clock::time_point;
  static constexpr std::chrono::seconds kTerminateGrace{2};

  bool ReapLocked() {
    // Looked at first without reaping: while the ended client is a zombie its id cannot be
    // given to another process, so what a terminated client left in its group is killed
    // now. Once it is reaped, the group's id may belong to a stranger's group.
    siginfo_t info{};
    int r;
    do {
      r = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (r < 0 && errno == EINTR);
    if (r < 0 && errno == ECHILD) {
      reaped_ = true;  // someone else reaped it: its group is no longer ours to signal
      return true;
    }
    if (r < 0 || info.si_pid != pid_) return false;
    if (forced_ && !killed_) KillGroupLocked();
    int st = 0;
    pid_t w;
    do {
      w = waitpid(pid_, &st, 0);
    } while (w < 0 && errno == EINTR);
    status_ = st;
    reaped_ = true;
    return true;
  }
  // True once the client has ended; kills its group when its grace has run out.
  bool ReapOrEnforceLocked() {
    if (reaped_ || ReapLocked()) return true;
    if (forced_ && !killed_ && Clock::now() >= kill_at_) KillGroupLocked();
    return false;
  }
  void KillGroupLocked() {
    // Only while the leader is not reaped: its id then still names its own group.
    kill(-pid_, SIGKILL);
    killed_ = true;
  }
  WaitResult WaitFor(uint32_t timeout_ms, bool output) {
    const Instant end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      Instant until = end;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (ReapOrEnforceLocked()) return WaitResult::Exited;
        // A client that outlives its grace is killed inside the poll that sees the grace end.
        if (forced_ && !killed_ && kill_at_ < until) until = kill_at_;
      }
      if (output && BytesAvailable() > 0) return WaitResult::Output;
      const Instant now = Clock::now();
      if (now >= end) return WaitResult::Timeout;
      if (!Sleep(until > now ? until - now : Clock::duration::zero(), output))
        return WaitResult::Failed;
    }
  }
  // Sleeps until the client may have ended (or, with `output`, may have written), at most
  // `d`; false when waiting is impossible.
  bool Sleep(Clock::duration d, bool output) {
    if (pidfd_ >= 0) {
      // Rounded up, so that a wait for the end of the grace does not wake just before it.
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
      pollfd p[3] = {{pidfd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {out_, POLLIN, 0}};
      // Once every writer has closed the pipe it stays readable for good: watching it then
      // would only spin until the client has gone.
      const nfds_t n = output && !out_closed_ ? 3 : 2;
      int r = poll(p, n, static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX)));
      if (r < 0) return errno == EINTR;
      if (p[1].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] ssize_t got = read(wake_fd_, &count, sizeof count);
      }
      if (n == 3 && (p[2].revents & (POLLHUP | POLLERR)) && BytesAvailable() == 0)
        out_closed_ = true;
      return true;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(d, std::chrono::milliseconds(10)));
    return true;
  }

  std::mutex mu_;
  pid_t pid_;
  int in_, out_;
  int pidfd_ = -1;
  int wake_fd_ = -1;  // written by Terminate(): a wait recomputes when the grace ends
  std::atomic<bool> out_closed_{false};
  bool reaped_ = false;
  int status_ = 0;
  bool forced_ = false;
  uint32_t forced_code_ = 0;
  Instant kill_at_{};
  bool killed_ = false;
};

}  // namespace

LaunchResult PosixLauncher::Launch(const std::vector<std::string>& argv) {
  LaunchResult res;
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) {
    res.status = LaunchStatus::PipeFailed;
    return res;
  }
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    res.status = LaunchStatus::PipeFailed;
    return res;
  }
  if (argv.empty() || argv[0].empty()) {
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
    return res;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 2);
  // The client gets its three streams and nothing else, even a descriptor that some library
  // of the program opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A session of its own: without a controlling terminal plink asks on the pipes.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The service manager's notification socket is the program's own: a client that
  // inherited it could report readiness or a status in the program's name.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0) env.push_back(*e);
  env.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return res;
  }
  fcntl(out_pipe[0], F_SETFL, fcntl(out_pipe[0], F_GETFL) | O_NONBLOCK);
  fcntl(in_pipe[1], F_SETFL, fcntl(in_pipe[1], F_GETFL) | O_NONBLOCK);
  res.status = LaunchStatus::Ok;
  res.process = std::make_unique<PosixProcess>(pid, in_pipe[1], out_pipe[0]);
  return res;
}

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0, n = line.size();
  while (i < n) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg += line[i++];
    }
    out.push_back(arg);
  }
  return out;
}

}  // namespace qm::platform
