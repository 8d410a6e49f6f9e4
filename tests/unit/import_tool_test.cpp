// quillmarsh-import and the tray's "Import from SSH config..." with the real ssh -G: the tray
// imports from the file it listed the hosts of, a jump host written as an address with a port
// is carried, and a new profile's probes get ports of their own. Nothing connects anywhere.
#include <gtest/gtest.h>
#include <libgen.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "connection/command_line.h"
#include "platform/run.h"
#include "settings/ini_file.h"
#include "support/harness.h"

namespace qm::test {
namespace {

// Sets (or removes) an environment variable for one test.
struct EnvVar {
  std::string name;
  std::optional<std::string> old;
  EnvVar(const char* n, const std::optional<std::string>& value) : name(n) {
    if (const char* o = std::getenv(n)) old = o;
    if (value)
      setenv(n, value->c_str(), 1);
    else
      unsetenv(n);
  }
  ~EnvVar() {
    if (old)
      setenv(name.c_str(), old->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

std::string Key(const std::string& file, const char* key) {
  return settings::IniFile(file).ReadString("Connection", key, "<none>");
}

bool HaveSsh() {
  return platform::RunProgram({"ssh", "-V"}).started;
}

TEST(ImportTool, AJumpHostAddressWithAPortIsCarried) {
  if (!HaveSsh()) GTEST_SKIP() << "needs OpenSSH's ssh";
  TempDir dir;
  EnvVar home("HOME", dir.path());
  EnvVar agent("SSH_AUTH_SOCK", std::nullopt);
  EnvVar where("QUILLMARSH_HOME", dir.path() + "q");
  std::filesystem::create_directories(dir.path() + "q");
  // ssh -G prints this jump host as "bob@[127.0.0.1]:22037".
  const std::string config = dir.Write(
      "ssh_config",
      "Host viaip\n  HostName 127.0.0.1\n  Port 2201\n  User u\n  ProxyJump bob@127.0.0.1:22037\n"
      "Host other\n  HostName 127.0.0.2\n");
  auto run = platform::RunProgram({QM_IMPORT_BIN, "--config", config, "viaip"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string ini = dir.path() + "q/viaip-quillmarsh.ini";
  EXPECT_EQ(Key(ini, "ProxyJump"), "bob@127.0.0.1:22037") << run.out;
  EXPECT_EQ(run.out.find("cannot be resolved"), std::string::npos) << run.out;
  // The session can be built through it.
  connection::CommandLineInputs in;
  in.server = "127.0.0.1";
  in.proxy_jump = Key(ini, "ProxyJump");
  std::string command;
  EXPECT_EQ(connection::ProxyCommand(in, "plink", &command), std::nullopt);
  EXPECT_NE(command.find(" -P 22037 -l 'bob' -nc %host:%port 127.0.0.1"), std::string::npos)
      << command;
  // Each new profile's probes on ports of their own; a replaced one keeps its.
  EXPECT_EQ(Key(ini, "PINGPort"), "64000");
  run = platform::RunProgram({QM_IMPORT_BIN, "--config", config, "other"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(Key(dir.path() + "q/other-quillmarsh.ini", "PINGPort"), "64020");
  run = platform::RunProgram({QM_IMPORT_BIN, "--force", "--config", config, "viaip"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(Key(ini, "PINGPort"), "64000");
}

// The hosts offered come from $HOME/.ssh/config; ssh on its own would read the file in the
// account's home instead, which need not be the same (and here is not).
TEST(ImportTool, TheTrayImportsFromTheFileItListed) {
  if (!HaveSsh()) GTEST_SKIP() << "needs OpenSSH's ssh";
  TempDir home_dir;
  std::filesystem::create_directories(home_dir.path() + ".ssh");
  home_dir.Write(".ssh/config", "Host qmlisted\n  HostName 127.0.0.1\n  Port 2201\n  User lu\n");
  EnvVar home("HOME", home_dir.path());
  EnvVar agent("SSH_AUTH_SOCK", std::nullopt);
  // The tool of this build, as the tray finds an installed one on PATH.
  std::string bin = QM_IMPORT_BIN;
  const std::string tool_dir = dirname(bin.data());
  EnvVar path("PATH", tool_dir + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
  Harness h;
  EnvVar where("QUILLMARSH_HOME", h.dir.path());
  h.desktop.prompt_answers.push_back({true, "qmlisted"});
  h.form.ImportSsh1Click();
  ASSERT_EQ(h.desktop.prompts.size(), 1u);
  EXPECT_NE(h.desktop.prompts[0].prompt.find("qmlisted"), std::string::npos);
  ASSERT_FALSE(h.desktop.boxes.empty());
  EXPECT_EQ(h.desktop.boxes.back().icon, platform::MsgIcon::None) << h.desktop.boxes.back().text;
  const std::string ini = h.dir.path() + "qmlisted-quillmarsh.ini";
  EXPECT_EQ(Key(ini, "Port"), "2201") << h.desktop.boxes.back().text;
  EXPECT_EQ(Key(ini, "Username"), "lu");
  EXPECT_EQ(h.form.state().ProfilePrefix, "qmlisted-");
  EXPECT_EQ(h["SSHPort"].Text(), "2201");
}

}  // namespace
}  // namespace qm::test
