// quillmarsh-passwd: what it stores is what the program reads back as the profile's password.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/harness.h"

namespace qm::test {
namespace {

// Runs a copy of the tool from `dir` (its program directory) with `input` on stdin.
int RunTool(const TempDir& dir, const std::string& args, const std::string& input) {
  std::filesystem::copy_file(QM_PASSWD_BIN, dir.path() + "quillmarsh-passwd",
                             std::filesystem::copy_options::overwrite_existing);
  std::string cmd = "printf '%s\\n' '" + input + "' | '" + dir.path() + "quillmarsh-passwd' " +
                    args + " 2>/dev/null";
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PasswdTool, StoresAPasswordTheProfileReadsBackAndKeepsTheOtherSettings) {
  TempDir dir;
  dir.Write("work-quillmarsh.ini", "[Connection]\nHost=srv\nExecutable=/opt/plink\n");
  ASSERT_EQ(RunTool(dir, "Work", "S3cret pass"), 0);
  const std::string stored = dir.Read("work-quillmarsh.ini");
  EXPECT_EQ(stored.find("S3cret"), std::string::npos);
  EXPECT_NE(stored.find("Executable=/opt/plink"), std::string::npos);

  FakeClock clock;
  platform::LoopDispatcher dispatcher{clock};
  ScriptedDesktop desktop;
  FakeLauncher launcher;
  ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path()}};
  form.FormCreate({"work"});
  EXPECT_EQ(form.controls()["DecPass"].Text(), "S3cret pass");
  EXPECT_EQ(form.controls()["SSHServer"].Text(), "srv");
}

TEST(PasswdTool, RefusesUnsafeProfilesAndUnstorablePasswords) {
  TempDir dir;
  EXPECT_NE(RunTool(dir, "../x", "pw"), 0);
  EXPECT_NE(RunTool(dir, "", std::string(300, 'a')), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "quillmarsh.ini"));
}

}  // namespace
}  // namespace qm::test
