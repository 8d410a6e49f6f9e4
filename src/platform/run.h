// Running a short-lived helper program (ssh, ssh-keygen, puttygen) to its end and taking what
// it prints: from an argument vector, never through a shell, so no value becomes syntax.
#pragma once
#include <string>
#include <vector>

namespace qm::platform {

struct RunResult {
  bool started = false;  // false: the program could not be run at all
  int exit_code = -1;    // -1 when it ended on a signal
  std::string out, err;
};

// Runs argv[0] (looked up on PATH) with standard input from /dev/null. Each text of
// `fd_inputs` reaches the program as the whole content of a pipe on descriptor 3, 4, ...
// ("/dev/fd/3" names it), so that a secret never stands on a command line or in a file.
// Each text must fit a pipe's buffer (64 KiB).
RunResult RunProgram(const std::vector<std::string>& argv,
                     const std::vector<std::string>& fd_inputs = {});

}  // namespace qm::platform
