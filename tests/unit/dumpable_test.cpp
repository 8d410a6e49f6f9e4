// The programs that hold a password cannot be read by other processes of their user: no core
// dump, no debugger, no /proc/<pid>/mem. Seen from outside, as the kernel shows it.
#include "support/dumpable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/fakes.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// A copy in a directory that anyone may pass, so that the user nobody can run it too.
std::string CopyOf(TempDir& dir, const std::string& program) {
  chmod(dir.path().c_str(), 0755);
  const std::string copy = dir.path() + fs::path(program).filename().string();
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
  chmod(copy.c_str(), 0755);
  return copy;
}

TEST(NotDumpable, ThePasswordToolWhileItWaitsForThePassword) {
  TempDir dir;
  const std::string program = CopyOf(dir, QM_PASSWD_BIN);
  const std::string home = dir.path() + "home";
  fs::create_directories(home);
  ASSERT_TRUE(GiveToProgramUser(home));
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  const pid_t pid = StartAsAnotherUser({program}, {"QUILLMARSH_HOME=" + home}, input[0]);
  close(input[0]);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(BecomesUndumpable(pid, program, 10000));
  close(input[1]);
  StopAndReap(pid);
}

TEST(NotDumpable, TheHeadlessProgramWhileItsClientRuns) {
  TempDir dir;
  const std::string program = CopyOf(dir, QM_HEADLESS_BIN);
  const std::string home = dir.path() + "home/";
  fs::create_directories(home);
  // A client that stays until it is ended; a key without a pass phrase, so nothing is asked.
  const std::string client = dir.Write("client", "#!/bin/sh\nexec sleep 30\n");
  chmod(client.c_str(), 0755);
  std::ofstream(home + "quillmarsh.ini")
      << "[Connection]\nHost=127.0.0.1\nPort=1\nUsername=u\nUseKeyfile=1\nUseBlankPhrase=1\n"
         "Reconnect=0\nEnableEchoPing=0\nEnableLoopPing=0\nExecutable="
      << client << "\n";
  ASSERT_TRUE(GiveToProgramUser(home));
  ASSERT_TRUE(GiveToProgramUser(home + "quillmarsh.ini"));
  const pid_t pid = StartAsAnotherUser({program}, {"QUILLMARSH_HOME=" + home});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(BecomesUndumpable(pid, program, 10000));
  StopAndReap(pid);
}

}  // namespace
}  // namespace qm::test
