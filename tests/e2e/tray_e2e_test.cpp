// The tray program run as its users run it: a copy of the built binary in a directory of its
// own with a profile beside it, the real plink against the fixture's sshd, offscreen (and in
// the X test, a real X server with a tray).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e_fixture.h"
#include "support/mock_logind.h"
#include "support/spawn.h"
#include "support/tray_program.h"

namespace qm::test {
namespace {

TEST(TrayProgram, OffscreenSessionUntilStableThenSigtermEndsClientAndProgram) {
  QM_REQUIRE_FIXTURE();
  TrayProgramDir h;
  SeedHostKey(h.puttydir);
  if (HasFatalFailure()) return;
  h.WriteProfile("work");
  // No session bus: the second start below cannot reach this program and is refused.
  const std::string no_bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + h.dir.path() + "no-bus";
  const pid_t pid = h.Start({"work"}, {"QT_QPA_PLATFORM=offscreen", no_bus});
  ASSERT_GT(pid, 0);
  const bool stable = WaitUntil([&] { return Has(h.Log(), "Connection is stable"); }, 30000);
  const std::vector<pid_t> clients = ChildrenNamed(pid, "plink");
  if (!stable || clients.size() != 1) {
    KillWithChildren(pid);
    FAIL() << "no stable session with one plink child (" << clients.size() << ")\n"
           << h.Log() << h.Err();
  }
  EXPECT_TRUE(Has(h.Log(), "plink.exe: Access granted"));

  // Without a session bus a second program on the same profile says so and leaves.
  {
    const std::string out = h.dir.path() + "second.out", err = h.dir.path() + "second.err";
    const pid_t second = Spawn({h.bin, "work"}, out, err, {"QT_QPA_PLATFORM=offscreen", no_bus});
    auto status = WaitExit(second, 20000);
    if (!status) KillAndReap(second);
    ASSERT_TRUE(status && WIFEXITED(*status)) << Slurp(err);
    EXPECT_NE(WEXITSTATUS(*status), 0);
    EXPECT_TRUE(Has(Slurp(err), "already running for the profile \"work\"")) << Slurp(err);
    EXPECT_EQ(ChildrenNamed(pid, "plink"), clients) << "the first program was disturbed";
  }

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  auto status = WaitExit(pid, 15000);
  if (!status) {
    KillWithChildren(pid);
    FAIL() << "still running 15 s after SIGTERM\n" << h.Log() << h.Err();
  }
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status << "\n" << h.Err();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << h.Err();
  const std::string log = h.Log();
  const size_t terminated = log.find("] Manually terminated");
  ASSERT_NE(terminated, std::string::npos) << log;
  EXPECT_NE(log.find("] Done", terminated), std::string::npos) << log;
  EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(clients[0]); }, 3000))
      << "plink " << clients[0] << " is still there";
}

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(TrayProgram, LogindSleepStopsTheSessionAndTheResumeStartsItAgain) {
  QM_REQUIRE_FIXTURE();
  MockLogind logind;
  ASSERT_TRUE(logind.Start()) << "dbus-daemon or dbusmock (python3-dbusmock) did not start: "
                              << logind.Errors();
  TrayProgramDir h;
  SeedHostKey(h.puttydir);
  if (HasFatalFailure()) return;
  h.WriteProfile("work");
  std::vector<std::string> env = logind.Env();
  env.push_back("QT_QPA_PLATFORM=offscreen");
  const pid_t pid = h.Start({"work"}, env);
  ASSERT_GT(pid, 0);
  struct Guard {
    pid_t pid;
    ~Guard() { KillWithChildren(pid); }
  } guard{pid};
  ASSERT_TRUE(WaitUntil([&] { return Has(h.Log(), "] Connection is stable"); }, 30000))
      << h.Log() << h.Err();
  EXPECT_FALSE(Has(h.Log(), "not followed")) << h.Log();
  // While no suspend is under way the program holds a delay lock.
  EXPECT_TRUE(WaitUntil([&] { return logind.HoldsDelay("Quillmarsh"); }, 5000))
      << logind.Inhibitors().value_or("");
  const std::vector<pid_t> clients = ChildrenNamed(pid, "plink");
  ASSERT_EQ(clients.size(), 1u);

  ASSERT_TRUE(logind.PrepareForSleep(true));
  ASSERT_TRUE(WaitUntil([&] { return Has(h.Log(), "] Done"); }, 10000)) << h.Log();
  const std::string before = h.Log();
  const size_t entering = before.find("] Entering hibernate/standby");
  ASSERT_NE(entering, std::string::npos) << before;
  EXPECT_NE(before.find("] Manually terminated", entering), std::string::npos) << before;
  EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(clients[0]); }, 3000));
  // The tunnel is down: the suspend may go on.
  EXPECT_TRUE(WaitUntil([&] { return !logind.HoldsDelay("Quillmarsh"); }, 5000))
      << logind.Inhibitors().value_or("");
  EXPECT_TRUE(ProcessExists(pid)) << "the program ended with the suspended session";

  ASSERT_TRUE(logind.PrepareForSleep(false));
  ASSERT_TRUE(WaitUntil([&] { return Occurrences(h.Log(), "] Connection is stable") == 2; }, 30000))
      << h.Log();
  EXPECT_TRUE(Has(h.Log(), "] Returned from hibernate/standby \r\n"));
  EXPECT_TRUE(WaitUntil([&] { return logind.HoldsDelay("Quillmarsh"); }, 5000))
      << logind.Inhibitors().value_or("");

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  auto status = WaitExit(pid, 15000);
  ASSERT_TRUE(status.has_value()) << "still running 15 s after SIGTERM\n" << h.Log();
  guard.pid = -1;
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace qm::test
