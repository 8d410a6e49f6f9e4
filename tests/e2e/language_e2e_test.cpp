// The program without a window in another language, against the real plink and the fixture's
// sshd: a working session, a refused one, and the questions nobody is there to answer. Every
// status line and every reason on standard error is the language's, except plink's own lines,
// which stay as plink wrote them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_fixture.h"
#include "support/language_files.h"
#include "support/spawn.h"
#include "support/tray_program.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

struct Language {
  const char* name;
  std::string file;  // the language file's bytes
  // Why a line is not in this language; empty when it is.
  std::function<std::string(const std::string&)> foreign;
  const char* stable;  // entry 22 in this language
  const char* loss;    // the start of entry 282, in the link's figures
};

std::vector<Language> Languages() {
  return {{"pseudo", PseudoLanguageBytes(), UnmarkedProse, "\u27e6Connection is stable\u27e7",
           "\u27e6loss "},
          {"deutsch", FileBytes(ShippedLanguagePath("deutsch.lng")),
           [](const std::string& line) {
             const std::string word = EnglishWordIn(line);
             return word.empty() ? std::string() : "English \"" + word + "\"";
           },
           "Verbindung ist stabil", "Verlust "}};
}

struct Outcome {
  std::string out, err;
  int exit_code = -1;
};

struct LanguageDir {
  TempDir dir;
  TempDir puttydir;
  std::string bin = dir.path() + "quillmarsh-headless";

  explicit LanguageDir(const Language& lang) {
    fs::copy_file(QM_HEADLESS_BIN, bin);
    fs::permissions(bin, fs::perms::owner_all);
    dir.Write("chosen.lng", lang.file);
    dir.Write("quillmarsh_lng.ini", "[Language]\nLanguage=chosen.lng\n");
  }
  // Runs the profile "work" until it exits, or until `stop_when` holds in its output; then
  // SIGTERM.
  // `before_stop` runs with the program's pid once `stop_when` held.
  Outcome Start(const std::function<bool(const std::string&)>& stop_when = nullptr,
                const std::function<void(pid_t)>& before_stop = nullptr) {
    Outcome r;
    const std::string out = dir.path() + "out.txt", err = dir.path() + "err.txt";
    const pid_t pid = Spawn({bin, "work"}, out, err, {"PUTTYDIR=" + puttydir.path()});
    EXPECT_GT(pid, 0);
    if (stop_when) {
      EXPECT_TRUE(WaitUntil([&] { return stop_when(Slurp(out)); }, 30000)) << Slurp(out);
      if (before_stop) before_stop(pid);
      kill(pid, SIGTERM);
    }
    auto status = WaitExit(pid, 30000);
    if (!status) {
      KillWithChildren(pid);
      ADD_FAILURE() << "still running\n" << Slurp(out) << Slurp(err);
    } else if (WIFEXITED(*status)) {
      r.exit_code = WEXITSTATUS(*status);
    }
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }
};

// Lines of the program's standard output without their stamps, plink's own lines left out;
// and of its standard error without the program's name.
std::vector<std::string> OwnLines(const std::string& text, const std::string& prefix) {
  static const std::regex stamp(R"(^\[\d\d:\d\d:\d\d \d\d/\d\d\] )");
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // a box's CR LF
    line = std::regex_replace(line, stamp, "");
    if (line.empty() || line.rfind("plink.exe: ", 0) == 0) continue;
    if (line == "Loading Language:" || line.rfind("Language: ", 0) == 0 ||
        line.rfind("Author: ", 0) == 0)
      continue;  // the file's own header
    if (!prefix.empty() && line.rfind(prefix, 0) == 0) line = line.substr(prefix.size());
    // A balloon or box that quotes plink quotes plink's own words.
    if (size_t quoted = line.find("plink.exe: "); quoted != std::string::npos)
      line = line.substr(0, quoted);
    // plink's host-key explanation, as the box shows it (without plink's prefix).
    if (line.find("The host key is not cached") != std::string::npos ||
        line.find("WARNING - POTENTIAL SECURITY BREACH") != std::string::npos)
      continue;
    // The system's own words for an error are the system's language's.
    for (int e : {ENOENT, ECONNREFUSED, EACCES, EPERM})
      if (size_t at = line.find(std::strerror(e)); at != std::string::npos)
        line.erase(at, std::strlen(std::strerror(e)));
    out.push_back(line);
  }
  return out;
}

void ExpectAllIn(const Language& lang, const Outcome& r, size_t at_least) {
  const auto lines = OwnLines(r.out, "");
  EXPECT_GE(lines.size(), at_least) << r.out;
  for (const std::string& line : lines)
    EXPECT_EQ(lang.foreign(line), "") << "status line \"" << line << "\"";
  for (const std::string& line : OwnLines(r.err, "quillmarsh-headless: "))
    EXPECT_EQ(lang.foreign(line), "") << "on standard error: \"" << line << "\"";
}

// A loopback port nothing listens on: bound, then closed.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

TEST(OtherLanguage, AWorkingAndARefusedSessionSpeakTheLanguageAndPlinkItsOwn) {
  QM_REQUIRE_FIXTURE();
  for (const Language& lang : Languages()) {
    SCOPED_TRACE(lang.name);
    LanguageDir h(lang);
    SeedHostKey(h.puttydir);
    if (HasFatalFailure()) return;
    h.dir.Write("work-quillmarsh.ini", FixtureLoginIni(31, 41) +
                                           "EnableLoopPing=1\nEnableEchoPing=0\nPINGPort=" +
                                           std::to_string(FreePort()) + "\nVerbose=1\n");
    h.dir.Write("work-localports.txt", "127.0.0.1:" + std::to_string(FreePort()) +
                                           ":127.0.0.1:" + Fx("QM_ECHO_PORT") + "\n");
    // Stable, a probe through the tunnel, then the link's figures asked for (SIGUSR1).
    const std::string out_path = h.dir.path() + "out.txt";
    size_t before_figures = 0;
    const Outcome working =
        h.Start([&](const std::string& out) { return Has(out, lang.stable); },
                [&](pid_t pid) {
                  std::this_thread::sleep_for(std::chrono::seconds(2));
                  before_figures = Slurp(out_path).size();
                  kill(pid, SIGUSR1);
                  WaitUntil([&] { return Slurp(out_path).size() > before_figures; }, 5000);
                });
    EXPECT_EQ(working.exit_code, 0) << working.out << working.err;
    // plink's own lines are there, in plink's words.
    EXPECT_TRUE(Has(working.out, "plink.exe: Access granted")) << working.out;
    ExpectAllIn(lang, working, 6);
    EXPECT_NE(working.out.find(lang.loss, before_figures), std::string::npos)
        << "no figures for SIGUSR1\n"
        << working.out;

    // The same server on a port where nothing listens: refused, and the session ends.
    h.dir.Write("work-quillmarsh.ini",
                "[Connection]\nHost=127.0.0.1\nPort=" + std::to_string(FreePort()) +
                    "\nUsername=u\nPassword=x\nEnableLoopPing=0\n"
                    "EnableEchoPing=0\nVerbose=1\n");
    const Outcome refused = h.Start();
    EXPECT_NE(refused.exit_code, 0) << refused.out;
    EXPECT_TRUE(Has(refused.out, "plink.exe: ")) << refused.out;
    ExpectAllIn(lang, refused, 4);
  }
}

TEST(OtherLanguage, TheReasonsWithoutATerminalAreInTheLanguage) {
  QM_REQUIRE_FIXTURE();
  for (const Language& lang : Languages()) {
    SCOPED_TRACE(lang.name);
    // No password stored: there is nobody to ask.
    LanguageDir h(lang);
    SeedHostKey(h.puttydir);
    if (HasFatalFailure()) return;
    h.dir.Write("work-quillmarsh.ini",
                "[Connection]\nHost=" + Fx("QM_HOST") + "\nPort=" + Fx("QM_PORT") +
                    "\nUsername=" + Fx("QM_USER") + "\nEnableLoopPing=0\nEnableEchoPing=0\n");
    const Outcome no_password = h.Start();
    EXPECT_EQ(no_password.exit_code, 78) << no_password.out << no_password.err;
    EXPECT_TRUE(Has(no_password.err, "quillmarsh-passwd work")) << no_password.err;
    ExpectAllIn(lang, no_password, 2);

    // An unknown host key (plink's cache is empty): nobody to confirm it.
    LanguageDir fresh(lang);
    fresh.dir.Write("work-quillmarsh.ini",
                    FixtureLoginIni(5, 9) + "EnableLoopPing=0\nEnableEchoPing=0\n");
    const Outcome unknown_key = fresh.Start();
    EXPECT_EQ(unknown_key.exit_code, 78) << unknown_key.out << unknown_key.err;
    EXPECT_FALSE(unknown_key.err.empty());
    ExpectAllIn(lang, unknown_key, 2);

    // Two profile names: the program says why it does not start.
    const Outcome usage = [&] {
      Outcome r;
      const pid_t pid =
          Spawn({fresh.bin, "a", "b"}, fresh.dir.path() + "u.out", fresh.dir.path() + "u.err", {});
      auto status = WaitExit(pid, 10000);
      r.exit_code = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
      r.err = Slurp(fresh.dir.path() + "u.err");
      return r;
    }();
    EXPECT_NE(usage.exit_code, 0);
    const auto reason = OwnLines(usage.err, "quillmarsh-headless: ");
    ASSERT_FALSE(reason.empty());
    EXPECT_EQ(lang.foreign(reason.front()), "") << reason.front();
  }
}

}  // namespace
}  // namespace qm::test
