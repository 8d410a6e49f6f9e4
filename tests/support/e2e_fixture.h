// End-to-end support: the throwaway sshd that the test fixture started (its settings come
// from the fixture's env file), a whole program running on the real plink, and small TCP
// helpers to prove that forwards carry traffic.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/process.h"
#include "support/fakes.h"
#include "support/status_queries.h"
#include "ui/form.h"

namespace qm::test {

// KEY=VALUE pairs of the fixture's env file; empty when the fixture is not up.
const std::map<std::string, std::string>& FixtureEnv();
std::string Fx(const std::string& key);
// Runs scripts/fixture/<script> with the fixture directory and `args`; true on exit 0.
bool FixtureScript(const std::string& script, const std::string& args);
// Skips the test when the fixture is not there (only when not running as root).
#define QM_REQUIRE_FIXTURE()                                                              \
  do {                                                                                    \
    if (FixtureEnv().empty()) GTEST_FAIL() << "the sshd fixture is not up (run as root)"; \
  } while (0)

// Sends one line to 127.0.0.1:port and returns what comes back within timeout_ms.
std::string EchoThrough(int port, const std::string& line, int timeout_ms = 5000);
// Listens on 127.0.0.1:port, accepts one connection and returns its first line.
class LineCatcher {
 public:
  explicit LineCatcher(int port);
  ~LineCatcher();
  bool Listening() const { return fd_ >= 0; }
  std::string Catch(int timeout_ms);

 private:
  int fd_ = -1;
};

// A program on the real clock, the real process launcher and plink, with scripted dialogs.
struct LiveProgram : StatusQueries<LiveProgram> {
  platform::LoopDispatcher dispatcher{platform::DefaultClock()};
  ScriptedDesktop desktop;
  platform::PosixLauncher launcher;
  TempDir dir;
  TempDir puttydir;  // plink's host-key cache for this program only
  ui::TForm1 form{{dispatcher, platform::DefaultClock(), desktop, launcher, dir.path()}};

  LiveProgram();
  // With the settings file's [Connection] lines `ini` read at start (for the settings that
  // only the file holds), then the same fixture login as above.
  explicit LiveProgram(const std::string& ini);
  ~LiveProgram();
  platform::Control& operator[](const char* name) { return form.controls()[name]; }
  bool RunUntil(const std::function<bool()>& pred, uint32_t ms);
  bool WaitFor(const std::string& text, uint32_t ms = 30000) {
    return RunUntil([&] { return Logged(text); }, ms);
  }
  bool WaitSessionEnd(uint32_t ms = 30000) {
    return RunUntil([&] { return !form.connection().WorkerExists(); }, ms);
  }
  void Connect() { form.connection().DoConnect(); }
  // The status log, for failure messages.
  std::string Dump();
};

}  // namespace qm::test
