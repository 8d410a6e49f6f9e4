// Running a built program as its users run it: spawned with files for its output, waited
// for with a deadline, and its client processes found through /proc.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qm::test {

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Starts `argv` (argv[0] a path, or a name looked up on PATH) with standard input from
// /dev/null, standard output and error into files, and `extra_env` before this process's
// environment (so that it wins).
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& out_path,
                   const std::string& err_path, const std::vector<std::string>& extra_env) {
  std::vector<std::string> env_store(extra_env);
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_store) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_store(argv);
  std::vector<char*> args;
  for (auto& a : arg_store) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The wait status once the process has ended within `ms`; nothing while it still runs.
inline std::optional<int> WaitExit(pid_t pid, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

inline bool WaitUntil(const std::function<bool()>& pred, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

inline bool ProcessExists(pid_t pid) {
  return std::filesystem::exists("/proc/" + std::to_string(pid));
}

inline std::string Comm(pid_t pid) {
  std::string comm = Slurp("/proc/" + std::to_string(pid) + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// The children of every thread of `pid` (a worker thread launches the client).
inline std::vector<pid_t> Children(pid_t pid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream in(Slurp(task.path().string() + "/children"));
    pid_t child;
    while (in >> child) out.push_back(child);
  }
  return out;
}

inline std::vector<pid_t> ChildrenNamed(pid_t pid, const std::string& comm) {
  std::vector<pid_t> out;
  for (pid_t child : Children(pid))
    if (Comm(child) == comm) out.push_back(child);
  return out;
}

// Ends a process that a failed test leaves behind.
inline void KillAndReap(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  WaitExit(pid, 5000);
}

// Runs `argv` to its end (10 s at most), its output in `dir`: what it wrote on standard
// output when it exited 0, else nothing.
inline std::optional<std::string> OutputOf(const std::vector<std::string>& argv,
                                           const std::string& dir,
                                           const std::vector<std::string>& env) {
  const std::string out = dir + "py.out";
  const pid_t pid = Spawn(argv, out, dir + "py.err", env);
  auto status = pid > 0 ? WaitExit(pid, 10000) : std::nullopt;
  if (!status) {
    KillAndReap(pid);
    return std::nullopt;
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return Slurp(out);
}

// A process a test started, ended with it: SIGTERM, then SIGKILL when it does not go.
struct Started {
  pid_t pid = -1;
  ~Started() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!WaitExit(pid, 5000)) KillAndReap(pid);
  }
};

// Ends a program that a failed test leaves behind, with the clients it started.
inline void KillWithChildren(pid_t pid) {
  if (pid <= 0) return;
  for (pid_t child : Children(pid)) kill(child, SIGKILL);
  KillAndReap(pid);
}

}  // namespace qm::test
