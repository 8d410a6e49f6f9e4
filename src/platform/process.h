// The client process: launched from an argument vector (never through a shell) in a session
// of its own, so that it has no controlling terminal and asks every question on its pipes.
// Standard input is one pipe; standard output and standard error share the other.
//
// Guarantees: Wait() and WaitOutputOrExit() never block longer than asked; Read() and Write()
// never block;
// Terminate(code) makes ExitCode() report `code` whatever signal ended the child, unless the
// child had already ended on its own. All members may be called from any thread.
//
// Ending the client cannot be refused, yet Terminate() never waits: it asks the client's
// process group (everything the client started) to end, and the first Wait() or IsRunning()
// after a grace of 2 s kills the group. What a terminated client left behind in its group is
// killed when the client is found ended, before it is reaped: once reaped, its id may be
// given to a stranger's group. Destroying the process kills and reaps a client that still
// runs. The client inherits its three standard streams and no other descriptor.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qm::platform {

// Output: WaitOutputOrExit() found output waiting before the time was up.
enum class WaitResult { Exited, Timeout, Failed, Output };

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual WaitResult Wait(uint32_t timeout_ms) = 0;
  // Like Wait(), but also returns Output as soon as output waits unread, so that a prompt is
  // answered when it comes rather than at the end of a poll. A client whose output can only
  // be seen when the wait ends keeps the default.
  virtual WaitResult WaitOutputOrExit(uint32_t timeout_ms) { return Wait(timeout_ms); }
  // Like WaitOutputOrExit(), for when nothing is left to count: a client that can wake its
  // waiter on output, on its end and on Terminate() (whose grace must still be enforced)
  // waits without a time limit; any other waits `poll_ms`.
  virtual WaitResult WaitSettled(uint32_t poll_ms) { return WaitOutputOrExit(poll_ms); }
  // Bytes waiting on the output pipe (reads nothing).
  virtual size_t BytesAvailable() = 0;
  // Up to n bytes of output; 0 when nothing is waiting, -1 on a broken pipe.
  virtual long Read(char* buf, size_t n) = 0;
  // One write to the client's standard input.
  virtual bool Write(const std::string& data) = 0;
  virtual bool IsRunning() = 0;
  virtual uint32_t ExitCode() = 0;
  virtual void Terminate(uint32_t exit_code) = 0;
};

enum class LaunchStatus { Ok, PipeFailed, LaunchFailed };

struct LaunchResult {
  LaunchStatus status = LaunchStatus::LaunchFailed;
  std::unique_ptr<ChildProcess> process;
};

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  virtual LaunchResult Launch(const std::vector<std::string>& argv) = 0;
};

class PosixLauncher : public ProcessLauncher {
 public:
  LaunchResult Launch(const std::vector<std::string>& argv) override;
};

// Splits a command line into arguments the way Windows programs read theirs: blanks and
// tabs separate, double quotes group (and are removed), "" inside quotes or a quoted empty
// string gives what it encloses, so -l "" yields an empty argument.
std::vector<std::string> SplitCommandLine(const std::string& line);

}  // namespace qm::platform
