// Whether a running program lets other processes of its user read it. The kernel hands a
// process that is not dumpable to root: its files in /proc/<pid> (not the directory itself,
// which keeps showing the user) are then owned by root whichever user the program runs as. To see
// that, the program must not run as root: a test run by root starts it as the user nobody.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qm::test {

constexpr uid_t kNobodyId = 65534;

// Starts `argv` (argv[0] a path) with `extra_env` in front of this environment, standard
// input from `stdin_fd` (or /dev/null when -1) and the other two streams to /dev/null; as
// the user nobody when this process is root. -1 when it could not be started.
inline pid_t StartAsAnotherUser(const std::vector<std::string>& argv,
                                const std::vector<std::string>& extra_env, int stdin_fd = -1) {
  std::vector<std::string> env_store(extra_env);
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  std::vector<char*> env, args;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_store(argv);
  for (auto& a : arg_store) args.push_back(a.data());
  args.push_back(nullptr);
  const bool root = geteuid() == 0;
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The child: only calls that are safe after a fork.
  const int null = open("/dev/null", O_RDWR);
  if (dup2(stdin_fd >= 0 ? stdin_fd : null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
    _exit(126);
  if (root && (setgroups(0, nullptr) != 0 || setresgid(kNobodyId, kNobodyId, kNobodyId) != 0 ||
               setresuid(kNobodyId, kNobodyId, kNobodyId) != 0))
    _exit(126);
  // A change of user made this process not dumpable; the program must start out dumpable,
  // as it does when its user starts it, so that only its own doing can change that.
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  execve(args[0], args.data(), env.data());
  _exit(127);
}

inline std::string ExeOf(pid_t pid) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// True once `program`, running as `pid`, is no longer dumpable; false when it does not get
// there within `ms` or ends before. The process is left running.
inline bool BecomesUndumpable(pid_t pid, const std::string& program, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  const std::string status_file = "/proc/" + std::to_string(pid) + "/status";
  do {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    struct stat st {};
    // Before the exec the test's own code runs there, dumpable; once the program runs, its
    // executable is known (or hidden, to a user who may not look at it any more).
    const std::string exe = ExeOf(pid);
    if (stat(status_file.c_str(), &st) == 0 && st.st_uid == 0 && (exe == program || exe.empty()))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

// Asks the program to end (it then ends its client too), kills it when it has not within
// five seconds, and reaps it.
inline void StopAndReap(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// A directory that the user the program runs as (nobody, for root) owns and may write.
inline bool GiveToProgramUser(const std::string& dir) {
  return geteuid() != 0 || chown(dir.c_str(), kNobodyId, kNobodyId) == 0;
}

}  // namespace qm::test
