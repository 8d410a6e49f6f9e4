// The tray program's command line: help and version go to standard output without a display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>

#include "support/dumpable.h"
#include "support/fakes.h"

namespace qm::test {
namespace {

// Runs the built tray program as a separate process and judges it from outside, by exit code, by
// what it prints and by whether its process can be read. Outcome carries one finished run from
// RunProgram to the help and version checks. The other two tests set up their own process, because
// one needs a platform setting that RunProgram removes and the other must run under a different
// user.
struct Outcome {
  int code;
  std::string out, err;
};

Outcome RunProgram(const QStringList& args) {
  QProcess p;
  // No display and no platform: these answers must not need one.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.remove("QT_QPA_PLATFORM");
  p.setProcessEnvironment(env);
  p.start(QM_TRAY_BIN, args);
  // A fatal assertion needs a void function, so a timeout is only recorded here and the caller
  // still gets an Outcome.
  EXPECT_TRUE(p.waitForFinished(20000));
  // After a crash exitCode() means nothing; -1 stands in for it and cannot pass for the expected
  // 0.
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

TEST(Program, HelpAndVersionOnStandardOutput) {
  const Outcome help = RunProgram({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("Usage: quillmarsh [PROFILE]"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--version"), std::string::npos);
  EXPECT_EQ(help.err, "");

  const Outcome version = RunProgram({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, "quillmarsh " QM_PROJECT_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

TEST(Program, AProfileNameWithASlashIsRefused) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  p.setProcessEnvironment(env);
  p.start(QM_TRAY_BIN, {"../elsewhere"});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitCode(), 2);
  EXPECT_NE(p.readAllStandardError().indexOf("outside the program directory"), -1);
}

// It holds the password while it runs: other processes of its user cannot read it.
TEST(Program, IsNotDumpable) {
  namespace fs = std::filesystem;
  TempDir dir;
  // The other user needs search permission on this directory to reach the copied program.
  chmod(dir.path().c_str(), 0755);
  const std::string program = dir.path() + "quillmarsh";
  fs::copy_file(QM_TRAY_BIN, program);
  chmod(program.c_str(), 0755);
  const std::string home = dir.path() + "home";
  fs::create_directories(home);
  ASSERT_TRUE(GiveToProgramUser(home));
  const pid_t pid =
      StartAsAnotherUser({program}, {"QUILLMARSH_HOME=" + home, "QT_QPA_PLATFORM=offscreen"});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(BecomesUndumpable(pid, program, 20000));
  // Reached even when the expectation above fails, so the child process is not left running.
  StopAndReap(pid);
}

}  // namespace
}  // namespace qm::test
