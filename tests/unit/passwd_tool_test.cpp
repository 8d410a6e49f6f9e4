// quillmarsh-passwd: what it stores is what the program reads back as the profile's password.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/ini_file.h"
#include "support/harness.h"

namespace qm::test {
namespace {

// Runs a copy of the tool from `dir` (its program directory) with `input` on stdin, after
// the shell commands `setup` (e.g. a lowered file size limit for the tool alone).
int RunTool(const TempDir& dir, const std::string& args, const std::string& input,
            const std::string& setup = "") {
  std::filesystem::copy_file(QM_PASSWD_BIN, dir.path() + "quillmarsh-passwd",
                             std::filesystem::copy_options::overwrite_existing);
  std::string cmd = "printf '%s\\n' '" + input + "' | (" + setup + " exec '" + dir.path() +
                    "quillmarsh-passwd' " + args + ") 2>/dev/null";
  int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The password the program reads for the profile the arguments name.
std::string StoredPassword(const TempDir& dir, const std::vector<std::string>& args) {
  FakeClock clock;
  platform::LoopDispatcher dispatcher{clock};
  ScriptedDesktop desktop;
  FakeLauncher launcher;
  ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path()}};
  form.FormCreate(args);
  return form.controls()["DecPass"].Text();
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
  EXPECT_NE(RunTool(dir, "", std::string(228, 'a')), 0);
  EXPECT_NE(RunTool(dir, "", "pw\xC0\x80"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "quillmarsh.ini"));
  EXPECT_EQ(RunTool(dir, "", std::string(227, 'a')), 0);
  EXPECT_EQ(StoredPassword(dir, {}), std::string(227, 'a'));
}

// Options are not profile names: --help once stored the typed line in "--help-quillmarsh.ini".
TEST(PasswdTool, OptionsAndExtraArgumentsNameNoProfile) {
  struct Case {
    const char* args;
    int exit_code;
  };
  const Case cases[] = {{"--help", 0}, {"--version", 0}, {"-x", 2}, {"work extra", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    TempDir dir;
    EXPECT_EQ(RunTool(dir, c.args, "pw"), c.exit_code);
    // Nothing stored anywhere: the directory holds the tool alone.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"quillmarsh-passwd"});
  }
}

TEST(PasswdTool, EveryRunDrawsNewSalts) {
  TempDir dir;
  ASSERT_EQ(RunTool(dir, "", "same"), 0);
  const settings::IniFile first(dir.path() + "quillmarsh.ini");
  ASSERT_EQ(RunTool(dir, "", "same"), 0);
  const settings::IniFile second(dir.path() + "quillmarsh.ini");
  for (const char* key : {"PasswordSalt1", "PasswordSalt2", "Password"}) {
    SCOPED_TRACE(key);
    EXPECT_NE(first.ReadString("Connection", key, ""), second.ReadString("Connection", key, ""));
  }
}

TEST(PasswdTool, AFailedWriteKeepsTheOldPasswordReadable) {
  TempDir dir;
  dir.Write("quillmarsh.ini", "[Connection]\nHost=srv\n");
  ASSERT_EQ(RunTool(dir, "", "old"), 0);
  const std::string before = dir.Read("quillmarsh.ini");
  ASSERT_LT(before.size(), 512u);
  // At most 512 bytes per file (the shell counts in blocks of 512 or 1024): the new salts
  // fit, the new password's 2043 digits do not. Writing the keys one replacement at a time
  // would store the new salts beside the old password, which then no longer decodes.
  EXPECT_NE(RunTool(dir, "", std::string(227, 'n'), "trap '' XFSZ; ulimit -f 1;"), 0);
  EXPECT_EQ(dir.Read("quillmarsh.ini"), before);
  EXPECT_EQ(StoredPassword(dir, {}), "old");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"quillmarsh-passwd", "quillmarsh.ini"}));
}

}  // namespace
}  // namespace qm::test
