// The headless program asked for its link's figures with SIGUSR1 while a probed tunnel runs:
// one status line per request, and the program runs on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "settings/scramble.h"
#include "support/e2e_fixture.h"
#include "support/spawn.h"
#include "support/tray_program.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(LinkHealth, SigusrOnePrintsOneStatusLineWithTheFiguresAndTheProgramRunsOn) {
  QM_REQUIRE_FIXTURE();
  TempDir dir, puttydir;
  SeedHostKey(puttydir);
  if (HasFatalFailure()) return;
  const std::string bin = dir.path() + "quillmarsh-headless";
  fs::copy_file(QM_HEADLESS_BIN, bin);
  fs::permissions(bin, fs::perms::owner_all);
  const int32_t salt1 = 31337, salt2 = 4;
  dir.Write("quillmarsh.ini",
            FixtureLoginIni(salt1, salt2) +
                "EnableEchoPing=0\nEnableLoopPing=1\nPINGPort=64260\nPingInterval=200\n"
                "PingPause=500\nVerbose=0\n");
  const std::string out_path = dir.path() + "out.txt";
  Started program;
  program.pid = Spawn({bin}, out_path, dir.path() + "err.txt", {"PUTTYDIR=" + puttydir.path()});
  ASSERT_GT(program.pid, 0);
  ASSERT_TRUE(WaitUntil([&] { return Has(Slurp(out_path), "Connection is stable"); }, 30000))
      << Slurp(out_path) << Slurp(dir.path() + "err.txt");
  // A few probes at this pace (each about half a second apart).
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::string link = "Link: Connected to " + Fx("QM_USER") + "@" + Fx("QM_HOST") + "; ";
  ASSERT_EQ(CountOf(Slurp(out_path), link), 0);
  ASSERT_EQ(kill(program.pid, SIGUSR1), 0);
  ASSERT_TRUE(WaitUntil([&] { return CountOf(Slurp(out_path), link) == 1; }, 5000))
      << Slurp(out_path);
  const std::string out = Slurp(out_path);
  const size_t at = out.find(link);
  const std::string line = out.substr(at, out.find('\n', at) - at);
  EXPECT_TRUE(std::regex_match(
      line,
      std::regex("Link: Connected to .*; last round trip [0-9]+ ms, loss 0/([2-9]|1[0-9]|20), "
                 "up [0-9]+s, rebuilt 0x")))
      << line;
  // A status request is no stop: the program and its client run on, and answer again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(ProcessExists(program.pid));
  EXPECT_FALSE(Has(Slurp(out_path), "Manually terminated"));
  ASSERT_EQ(kill(program.pid, SIGUSR1), 0);
  EXPECT_TRUE(WaitUntil([&] { return CountOf(Slurp(out_path), link) == 2; }, 5000))
      << Slurp(out_path);
  ASSERT_EQ(kill(program.pid, SIGTERM), 0);
  auto status = WaitExit(program.pid, 10000);
  ASSERT_TRUE(status);
  program.pid = -1;
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace
}  // namespace qm::test
