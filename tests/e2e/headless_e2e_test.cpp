// The program without a window, run as its users run it: a copy of the built binary in a
// directory of its own with a profile's settings beside it, the real plink against the
// fixture's sshd, and a signal to end it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/scramble.h"
#include "support/e2e_fixture.h"
#include "support/mock_logind.h"
#include "support/spawn.h"
#include "support/tray_program.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// The program's directory: the binary, and later its settings, output and log.
struct HeadlessDir {
  TempDir dir;
  TempDir puttydir;
  std::string bin = dir.path() + "quillmarsh-headless";

  HeadlessDir() {
    fs::copy_file(QM_HEADLESS_BIN, bin, fs::copy_options::overwrite_existing);
    fs::permissions(bin, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }
};

// The profile "work" for the fixture's server, its password stored scrambled.
void WriteWorkProfile(HeadlessDir& h, const std::string& log_path) {
  const int32_t salt1 = 424242, salt2 = -77;
  h.dir.Write("work-quillmarsh.ini", FixtureLoginIni(salt1, salt2) + "FullPathLogfile=" + log_path +
                                         "\nEnableLoopPing=0\nEnableEchoPing=0\nVerbose=1\n");
}

std::vector<pid_t> PlinkChildren(pid_t pid) {
  std::vector<pid_t> clients;
  for (pid_t child : Children(pid))
    if (Slurp("/proc/" + std::to_string(child) + "/comm") == "plink\n") clients.push_back(child);
  return clients;
}

TEST(Headless, SigtermDuringASessionEndsTheClientAndExitsZero) {
  QM_REQUIRE_FIXTURE();
  HeadlessDir h;
  SeedHostKey(h.puttydir);
  if (HasFatalFailure()) return;
  const std::string log_path = h.dir.path() + "tunnel.log";
  WriteWorkProfile(h, log_path);
  const std::string out_path = h.dir.path() + "out.txt";
  const pid_t pid =
      Spawn({h.bin, "work"}, out_path, h.dir.path() + "err.txt", {"PUTTYDIR=" + h.puttydir.path()});
  ASSERT_GT(pid, 0);
  const bool stable =
      WaitUntil([&] { return Has(Slurp(out_path), "Connection is stable"); }, 30000);
  const std::vector<pid_t> clients = PlinkChildren(pid);
  if (!stable || clients.size() != 1) {
    kill(pid, SIGKILL);
    WaitExit(pid, 5000);
    FAIL() << "no stable session with one plink child (" << clients.size() << ")\n"
           << Slurp(out_path) << Slurp(h.dir.path() + "err.txt");
  }
  EXPECT_TRUE(Has(Slurp(out_path), "plink.exe: Access granted"));

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  auto status = WaitExit(pid, 10000);
  if (!status) {
    kill(pid, SIGKILL);
    WaitExit(pid, 5000);
    FAIL() << "still running 10 s after SIGTERM\n" << Slurp(out_path);
  }
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  const std::string out = Slurp(out_path);
  const std::string log = Slurp(log_path);
  for (const std::string* text : {&out, &log}) {
    const size_t terminated = text->find("] Manually terminated");
    ASSERT_NE(terminated, std::string::npos) << *text;
    EXPECT_NE(text->find("] Done", terminated), std::string::npos) << *text;
  }
  // The program waited for its client: it is gone, not left behind or a zombie.
  EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(clients[0]); }, 3000))
      << "plink " << clients[0]
      << " still there: " << Slurp("/proc/" + std::to_string(clients[0]) + "/stat");
}

// A client that fails at once, reconnection on, a long retry delay: each stop signal that
// arrives while the program waits to reconnect ends it within seconds, not after the delay.
TEST(Headless, EachStopSignalDuringTheRetryDelayEndsTheProgramAtOnce) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    HeadlessDir h;
    // A directory with a blank, as a user's home may have.
    fs::create_directories(h.dir.path() + "my tools");
    const std::string client = h.dir.path() + "my tools/failing client";
    h.dir.Write("my tools/failing client", "#!/bin/sh\nexit 1\n");
    fs::permissions(client, fs::perms::owner_all);
    const int32_t salt1 = 5, salt2 = 6;
    h.dir.Write("work-quillmarsh.ini",
                "[Connection]\nHost=127.0.0.1\nUsername=u\nPassword=" +
                    settings::EncodePassword("pw", salt1, salt2) +
                    "\nPasswordSalt1=5\nPasswordSalt2=6\nReconnect=1\nRetryDelay=30\n"
                    "EnableLoopPing=0\nEnableEchoPing=0\nExecutable=" +
                    client + "\n");
    const std::string out_path = h.dir.path() + "out.txt";
    Started program;
    program.pid = Spawn({h.bin, "work"}, out_path, h.dir.path() + "err.txt", {});
    ASSERT_GT(program.pid, 0);
    auto out = [&] { return Slurp(out_path); };
    ASSERT_TRUE(WaitUntil(
        [&] { return Has(out(), "] Reconnecting in 30 second(s), attempt: 1 of 6"); }, 15000))
        << out() << Slurp(h.dir.path() + "err.txt");
    ASSERT_EQ(kill(program.pid, sig), 0);
    // Far less than the 30 s delay: the stop cut it short.
    auto status = WaitExit(program.pid, 10000);
    ASSERT_TRUE(status.has_value()) << "still running 10 s after the signal\n" << out();
    program.pid = -1;
    ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    const std::string text = out();
    EXPECT_TRUE(Has(text, "] Done\n")) << text;
    EXPECT_FALSE(Has(text, "attempt: 2 of 6")) << text;
  }
}

// Without a terminal the program cannot ask for a password: it says so, and how to store one,
// on standard error and in the status lines. The language file's own lines are printed too.
TEST(Headless, WithoutATerminalSaysWhyThePasswordQuestionWentUnanswered) {
  HeadlessDir h;
  h.dir.Write("work-quillmarsh.ini",
              "[Connection]\nHost=127.0.0.1\nUsername=u\nEnableLoopPing=0\nEnableEchoPing=0\n");
  // A language file (UTF-16LE with a byte-order mark) and the choice of it.
  std::string lng = "\xFF\xFE";
  for (char ch : std::string("Language: Plain\r\nAuthor: Tester\r\nEOF\r\n")) {
    lng += ch;
    lng += '\0';
  }
  h.dir.Write("plain.lng", lng);
  h.dir.Write("quillmarsh_lng.ini", "[Language]\nLanguage=plain.lng\n");
  const std::string out_path = h.dir.path() + "out.txt", err_path = h.dir.path() + "err.txt";
  Started program;
  program.pid = Spawn({h.bin, "work"}, out_path, err_path, {});
  ASSERT_GT(program.pid, 0);
  auto status = WaitExit(program.pid, 10000);
  ASSERT_TRUE(status.has_value()) << Slurp(out_path);
  program.pid = -1;
  ASSERT_TRUE(WIFEXITED(*status));
  // Exit status of its own: a service manager must not ask again every few seconds.
  EXPECT_EQ(WEXITSTATUS(*status), 78);
  const std::string out = Slurp(out_path), err = Slurp(err_path);
  EXPECT_TRUE(Has(err, "quillmarsh-passwd work")) << err;
  EXPECT_TRUE(Has(out, "] No password is stored for this profile")) << out;
  EXPECT_TRUE(Has(out, "] Done\n")) << out;
  // Unstamped, as they stand in the status memo.
  EXPECT_TRUE(Has(out, "Loading Language:\nLanguage: Plain\nAuthor: Tester\n")) << out;
}

// A key file without a stored pass phrase: both unanswered questions (the pass phrase, then
// whether a blank one may be used) get their own reason, neither blamed on a host key.
TEST(Headless, WithoutATerminalSaysWhyThePassPhraseQuestionsWentUnanswered) {
  HeadlessDir h;
  h.dir.Write("work-quillmarsh.ini",
              "[Connection]\nHost=127.0.0.1\nUsername=u\nUseKeyfile=1\nEnableLoopPing=0\n"
              "EnableEchoPing=0\n");
  const std::string out_path = h.dir.path() + "out.txt", err_path = h.dir.path() + "err.txt";
  Started program;
  program.pid = Spawn({h.bin, "work"}, out_path, err_path, {});
  ASSERT_GT(program.pid, 0);
  auto status = WaitExit(program.pid, 10000);
  ASSERT_TRUE(status.has_value()) << Slurp(out_path);
  program.pid = -1;
  ASSERT_TRUE(WIFEXITED(*status));
  // Exit status of its own: a service manager must not ask again every few seconds.
  EXPECT_EQ(WEXITSTATUS(*status), 78);
  const std::string out = Slurp(out_path), err = Slurp(err_path);
  EXPECT_TRUE(Has(out, "] No pass phrase is stored for this profile's key")) << out;
  EXPECT_TRUE(Has(out, "] A key without a pass phrase must be allowed once")) << out;
  EXPECT_TRUE(Has(err, "UseBlankPhrase=1")) << err;
  EXPECT_FALSE(Has(out, "host key")) << out;
  EXPECT_TRUE(Has(out, "] Done\n")) << out;
}

// An unknown host key cannot be confirmed without a terminal: the session ends with a
// reason that says what to do.
TEST(Headless, WithoutATerminalSaysWhyTheHostKeyQuestionWentUnanswered) {
  QM_REQUIRE_FIXTURE();
  HeadlessDir h;  // its PUTTYDIR holds no host key yet
  WriteWorkProfile(h, h.dir.path() + "tunnel.log");
  const std::string out_path = h.dir.path() + "out.txt", err_path = h.dir.path() + "err.txt";
  Started program;
  program.pid = Spawn({h.bin, "work"}, out_path, err_path, {"PUTTYDIR=" + h.puttydir.path()});
  ASSERT_GT(program.pid, 0);
  auto status = WaitExit(program.pid, 30000);
  ASSERT_TRUE(status.has_value()) << Slurp(out_path);
  program.pid = -1;
  ASSERT_TRUE(WIFEXITED(*status));
  // Exit status of its own: a service manager must not ask again every few seconds.
  EXPECT_EQ(WEXITSTATUS(*status), 78);
  const std::string out = Slurp(out_path), err = Slurp(err_path);
  EXPECT_TRUE(Has(err, "host key is not known")) << err;
  EXPECT_TRUE(Has(err, "quillmarsh-headless work")) << err;
  EXPECT_TRUE(Has(out, "] The server's host key is not known")) << out;
  EXPECT_TRUE(Has(out, "] User canceled connection")) << out;
}

TEST(Headless, HelpAndVersionAreNotProfileNames) {
  for (const char* arg : {"--help", "--version"}) {
    SCOPED_TRACE(arg);
    HeadlessDir h;
    const std::string out_path = h.dir.path() + "out.txt";
    const pid_t pid = Spawn({h.bin, arg}, out_path, h.dir.path() + "err.txt", {});
    ASSERT_GT(pid, 0);
    auto status = WaitExit(pid, 10000);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    const std::string out = Slurp(out_path);
    if (std::string(arg) == "--help")
      EXPECT_TRUE(Has(out, "Usage: quillmarsh-headless [PROFILE]")) << out;
    else
      EXPECT_TRUE(
          std::regex_match(out, std::regex("quillmarsh-headless [0-9]+\\.[0-9]+\\.[0-9]+\n")))
          << out;
    // Nothing was created for a profile of that name.
    EXPECT_FALSE(fs::exists(h.dir.path() + std::string(arg) + "-quillmarsh.ini"));
  }
}

TEST(Headless, AnUnknownOptionOrASecondArgumentIsAUsageError) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-v"}, std::vector<std::string>{"work", "extra"}}) {
    SCOPED_TRACE(args[0]);
    HeadlessDir h;
    std::vector<std::string> argv{h.bin};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string err_path = h.dir.path() + "err.txt";
    const pid_t pid = Spawn(argv, h.dir.path() + "out.txt", err_path, {});
    ASSERT_GT(pid, 0);
    auto status = WaitExit(pid, 10000);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    EXPECT_TRUE(Has(Slurp(err_path), "Usage: quillmarsh-headless [PROFILE]"));
    // No session was started: no settings file of any profile was written.
    EXPECT_FALSE(fs::exists(h.dir.path() + "quillmarsh.ini"));
    EXPECT_FALSE(fs::exists(h.dir.path() + args[0] + "-quillmarsh.ini"));
  }
}

TEST(Headless, AProfileNameWithASlashIsRefused) {
  HeadlessDir h;
  const std::string err_path = h.dir.path() + "err.txt";
  const pid_t pid = Spawn({h.bin, "a/b"}, h.dir.path() + "out.txt", err_path, {});
  ASSERT_GT(pid, 0);
  auto status = WaitExit(pid, 10000);
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_NE(WEXITSTATUS(*status), 0);
  EXPECT_TRUE(Has(Slurp(err_path), "\"a/b\"")) << Slurp(err_path);
  // Nothing was started or written.
  EXPECT_EQ(Slurp(h.dir.path() + "out.txt"), "");
  EXPECT_FALSE(fs::exists(h.dir.path() + "a"));
}

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Headless, LogindSleepStopsTheTunnelAndTheResumeBuildsItAgain) {
  QM_REQUIRE_FIXTURE();
  MockLogind logind;
  ASSERT_TRUE(logind.Start()) << "dbus-daemon or dbusmock (python3-dbusmock) did not start: "
                              << Slurp(logind.dir.path() + "logind.err");
  HeadlessDir h;
  SeedHostKey(h.puttydir);
  if (HasFatalFailure()) return;
  WriteWorkProfile(h, h.dir.path() + "tunnel.log");
  const std::string out_path = h.dir.path() + "out.txt";
  std::vector<std::string> env = logind.Env();
  env.push_back("PUTTYDIR=" + h.puttydir.path());
  Started program;
  program.pid = Spawn({h.bin, "work"}, out_path, h.dir.path() + "err.txt", env);
  ASSERT_GT(program.pid, 0);
  auto out = [&] { return Slurp(out_path); };
  ASSERT_TRUE(WaitUntil([&] { return Has(out(), "] Connection is stable"); }, 30000)) << out();
  // While no suspend is under way the program holds a delay lock.
  EXPECT_TRUE(WaitUntil([&] { return logind.HoldsDelay("Quillmarsh"); }, 5000))
      << *logind.Inhibitors();
  const std::vector<pid_t> clients = PlinkChildren(program.pid);
  ASSERT_EQ(clients.size(), 1u);

  ASSERT_TRUE(logind.PrepareForSleep(true));
  ASSERT_TRUE(WaitUntil([&] { return Has(out(), "] Done"); }, 10000)) << out();
  const std::string before = out();
  const size_t entering = before.find("] Entering hibernate/standby\n");
  ASSERT_NE(entering, std::string::npos) << before;
  EXPECT_NE(before.find("] Manually terminated\n", entering), std::string::npos) << before;
  EXPECT_TRUE(WaitUntil([&] { return !ProcessExists(clients[0]); }, 3000));
  // The tunnel is down: the suspend may go on, and the program waits for the resume.
  EXPECT_TRUE(WaitUntil([&] { return !logind.HoldsDelay("Quillmarsh"); }, 5000))
      << *logind.Inhibitors();
  EXPECT_FALSE(WaitExit(program.pid, 500).has_value()) << "ended with the suspended session";

  ASSERT_TRUE(logind.PrepareForSleep(false));
  ASSERT_TRUE(WaitUntil([&] { return Occurrences(out(), "] Connection is stable") == 2; }, 30000))
      << out();
  EXPECT_TRUE(Has(out(), "] Returned from hibernate/standby \n"));
  EXPECT_TRUE(logind.HoldsDelay("Quillmarsh")) << *logind.Inhibitors();

  ASSERT_EQ(kill(program.pid, SIGTERM), 0);
  auto status = WaitExit(program.pid, 10000);
  ASSERT_TRUE(status.has_value()) << "still running 10 s after SIGTERM\n" << out();
  program.pid = -1;
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace qm::test
