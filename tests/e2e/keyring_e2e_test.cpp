// The program without a window logging in with the password from a real keyring:
// gnome-keyring-daemon on a private session bus (tests/keyring/keyring_env.sh), the password
// stored there by quillmarsh-passwd --keyring, the real plink against the fixture's sshd.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/secret_store.h"
#include "platform/text.h"
#include "support/e2e_fixture.h"
#include "support/spawn.h"
#include "support/tray_program.h"

namespace qm::test {
namespace {

namespace fs = std::filesystem;

// A private keyring, unlocked, for the length of one test.
struct PrivateKeyring {
  TempDir dir;
  std::string script = std::string(QM_SOURCE_DIR) + "/tests/keyring/keyring_env.sh";
  std::vector<std::string> env;  // NAME=VALUE for a program that is to use it
  PrivateKeyring() {
    if (std::system(("bash '" + script + "' '" + dir.path() + "k'").c_str()) != 0) return;
    // Lines of the form: export NAME='VALUE' NAME='VALUE'
    for (const std::string& line : platform::SplitLines(Slurp(dir.path() + "k/env"))) {
      if (line.rfind("export ", 0) != 0) continue;
      std::string rest = line.substr(7);
      size_t at = 0;
      while (at < rest.size()) {
        const size_t eq = rest.find("='", at);
        const size_t end = rest.find('\'', eq + 2);
        if (eq == std::string::npos || end == std::string::npos) break;
        env.push_back(rest.substr(at, eq - at) + "=" + rest.substr(eq + 2, end - eq - 2));
        at = end + 2;
      }
    }
  }
  ~PrivateKeyring() {
    const int stopped = std::system(("bash '" + script + "' --stop '" + dir.path() + "k'").c_str());
    EXPECT_EQ(stopped, 0);
  }
  std::string Shell() const {  // the same settings for a shell command line
    std::string s = "env";
    for (const auto& e : env) s += " '" + e + "'";
    return s;
  }
};

TEST(KeyringHeadless, LogsInWithThePasswordFromTheKeyringAndNoFileHoldsIt) {
  QM_REQUIRE_FIXTURE();
  if (!platform::KeyringBuilt()) GTEST_SKIP() << "built without the keyring";
  PrivateKeyring keyring;
  ASSERT_FALSE(keyring.env.empty()) << "the private keyring did not start";
  TempDir dir, puttydir;
  SeedHostKey(puttydir);
  if (HasFatalFailure()) return;
  const std::string bin = dir.path() + "quillmarsh-headless";
  fs::copy_file(QM_HEADLESS_BIN, bin);
  fs::permissions(bin, fs::perms::owner_all);
  const std::string password = Fx("QM_PASSWORD");
  const std::string log_path = dir.path() + "tunnel.log";
  dir.Write("work-quillmarsh.ini", "[Connection]\nHost=" + Fx("QM_HOST") +
                                       "\nPort=" + Fx("QM_PORT") + "\nUsername=" + Fx("QM_USER") +
                                       "\nFullPathLogfile=" + log_path +
                                       "\nEnableLoopPing=0\nEnableEchoPing=0\nVerbose=1\n");
  dir.Write("pw.txt", password + "\n");
  const std::string store = keyring.Shell() + " QUILLMARSH_HOME='" + dir.path() + "' '" +
                            QM_PASSWD_BIN + "' --keyring work < '" + dir.path() + "pw.txt' > '" +
                            dir.path() + "passwd.out' 2>&1";
  ASSERT_EQ(std::system(store.c_str()), 0) << Slurp(dir.path() + "passwd.out");
  fs::remove(dir.path() + "pw.txt");
  const std::string ini = dir.Read("work-quillmarsh.ini");
  ASSERT_TRUE(Has(ini, "PasswordStore=keyring")) << ini;

  std::vector<std::string> env = keyring.env;
  env.push_back("PUTTYDIR=" + puttydir.path());
  env.push_back("QUILLMARSH_HOME=" + dir.path());
  const std::string out_path = dir.path() + "out.txt", err_path = dir.path() + "err.txt";
  const pid_t pid = Spawn({bin, "work"}, out_path, err_path, env);
  ASSERT_GT(pid, 0);
  const bool stable =
      WaitUntil([&] { return Has(Slurp(out_path), "Connection is stable"); }, 30000);
  kill(pid, SIGTERM);
  auto status = WaitExit(pid, 10000);
  if (!status) {
    kill(pid, SIGKILL);
    WaitExit(pid, 5000);
  }
  const std::string out = Slurp(out_path), err = Slurp(err_path), log = Slurp(log_path);
  ASSERT_TRUE(stable) << out << err;
  EXPECT_TRUE(Has(out, "plink.exe: Access granted")) << out;
  ASSERT_TRUE(status && WIFEXITED(*status)) << out;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  // Nowhere but in the keyring.
  for (const std::string& name :
       {std::string("work-quillmarsh.ini"), std::string("passwd.out"), std::string("out.txt"),
        std::string("err.txt"), std::string("tunnel.log")})
    EXPECT_FALSE(Has(dir.Read(name), password)) << name << " holds the password";
  // At most an empty Password value: no scrambled form either.
  const std::string after = dir.Read("work-quillmarsh.ini");
  const size_t value = after.find("\nPassword=");
  EXPECT_TRUE(value == std::string::npos || after[value + 10] == '\n') << after;
}

}  // namespace
}  // namespace qm::test
