// Two programs on one profile: a program directory (QUILLMARSH_HOME) whose profile "work" has a
// stored password and a stand-in client that notes each launch and then waits, and a look at
// the kernel's lock table to see which process holds the profile's lock.
#pragma once
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fakes.h"
#include "support/spawn.h"

namespace qm::test {

struct ProfileHome {
  TempDir tmp;
  std::string home = tmp.path() + "home/";
  std::string launches = tmp.path() + "launches";

  // Set-up problems are reported by the first check that uses the directory.
  ProfileHome() {
    std::filesystem::create_directories(home);
    const std::string client =
        tmp.Write("client", "#!/bin/sh\necho launched >> '" + launches + "'\nexec sleep 120\n");
    chmod(client.c_str(), 0755);
    std::ofstream(home + "work-quillmarsh.ini")
        << "[Connection]\nHost=127.0.0.1\nPort=1\nUsername=u\nReconnect=0\nEnableEchoPing=0\n"
           "EnableLoopPing=0\nExecutable="
        << client << "\n";
  }
  // Stores the profile's password with the password tool, as a user would; its exit code.
  int StorePassword(const std::string& passwd_bin) {
    const int status = std::system(("printf 'secret\\n' | env QUILLMARSH_HOME='" + home + "' '" +
                                    passwd_bin + "' work >/dev/null 2>&1")
                                       .c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Launches() {
    std::istringstream in(Slurp(launches));
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line == "launched";
    return n;
  }
  std::string Env() const { return "QUILLMARSH_HOME=" + home; }
};

// The process that holds a flock on `path` (from /proc/locks), or 0.
inline pid_t FlockHolder(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  std::istringstream locks(Slurp("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10952884 0 EOF"
    std::istringstream in(line);
    std::string n, kind, mode, rw, dev_inode;
    pid_t pid = 0;
    if (!(in >> n >> kind >> mode >> rw >> pid >> dev_inode) || kind != "FLOCK") continue;
    const auto colon = dev_inode.rfind(':');
    if (colon != std::string::npos && dev_inode.substr(colon + 1) == std::to_string(st.st_ino))
      return pid;
  }
  return 0;
}

}  // namespace qm::test
