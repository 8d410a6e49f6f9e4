// OpenSSH users at home: a profile imported from an ssh_config file (with a hashed
// known_hosts entry and an OpenSSH key) connects on the real plink without a question; the
// agent logs in alone; a jump host carries the session; an OpenSSH key file is explained.
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "connection/command_line.h"
#include "connection/output_interpreter.h"
#include "platform/run.h"
#include "support/e2e_fixture.h"

namespace qm::test {
namespace {

constexpr int kForwardPort = 27311;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Sets (or, with nullptr, removes) an environment variable for one test.
struct EnvVar {
  std::string name;
  std::optional<std::string> old;
  EnvVar(const char* n, const char* value) : name(n) {
    if (const char* o = std::getenv(n)) old = o;
    if (value)
      setenv(n, value, 1);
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

// The user's side: an OpenSSH key (the fixture's key without a pass phrase, converted), a
// hashed known_hosts entry for the fixture's server, and an ssh_config naming both.
struct OpenSshUser {
  TempDir home;
  EnvVar home_var{"HOME", home.path().c_str()};
  std::string key = home.path() + "id_test";
  std::string config = home.path() + "ssh_config";

  explicit OpenSshUser(const std::string& host_entry) {
    auto conv = platform::RunProgram(
        {"puttygen", Fx("QM_KEY_NOPW"), "-O", "private-openssh-new", "-o", key});
    EXPECT_EQ(conv.exit_code, 0) << conv.err;
    chmod(key.c_str(), 0600);
    const std::string pub = ReadAll(Fx("QM_FIXTURE_DIR") + "/hostkey_A.pub");
    home.Write("known_hosts", "[127.0.0.1]:" + Fx("QM_PORT") + " " + pub);
    auto hash = platform::RunProgram({"ssh-keygen", "-H", "-f", home.path() + "known_hosts"});
    EXPECT_EQ(hash.exit_code, 0) << hash.err;
    EXPECT_EQ(ReadAll(home.path() + "known_hosts").find("127.0.0.1"), std::string::npos);
    home.Write("ssh_config", host_entry + "\nHost *\n  UserKnownHostsFile " + home.path() +
                                 "known_hosts\n  GlobalKnownHostsFile /dev/null\n");
  }
  platform::RunResult Import(const std::string& app_dir, const std::vector<std::string>& args) {
    EnvVar where("QUILLMARSH_HOME", app_dir.c_str());
    std::vector<std::string> argv{QM_IMPORT_BIN, "--config", config};
    argv.insert(argv.end(), args.begin(), args.end());
    return platform::RunProgram(argv);
  }
};

std::string HostEntry(const std::string& extra) {
  return "Host qmfix\n  HostName 127.0.0.1\n  Port " + Fx("QM_PORT") + "\n  User " + Fx("QM_USER") +
         "\n  IdentityFile ~/id_test\n  Compression yes\n  LocalForward " +
         std::to_string(kForwardPort) + " 127.0.0.1:" + Fx("QM_ECHO_PORT") + "\n" + extra;
}

// Makes the imported profile the program's and keeps the probes out of the way.
void UseProfile(LiveProgram& p, const std::string& name) {
  p.form.SwitchProfile(name);
  p["EnableLoopPing"].SetChecked(false);
  p["EnableEchoPing"].SetChecked(false);
  p["BeVerbose"].SetChecked(true);
}

TEST(Import, AnImportedProfileConnectsWithoutAQuestionThroughItsForward) {
  QM_REQUIRE_FIXTURE();
  EnvVar no_agent("SSH_AUTH_SOCK", nullptr);
  OpenSshUser user(HostEntry("  ForwardX11 yes\n"));
  LiveProgram p;
  auto run = user.Import(p.dir.path(), {"qmfix"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("LocalForward"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Left out:\n  forwardx11 yes"), std::string::npos) << run.out;
  const std::string ini = p.dir.Read("qmfix-quillmarsh.ini");
  EXPECT_NE(ini.find("HostKey=" + Fx("QM_HOSTKEY_A_FP")), std::string::npos) << ini;
  EXPECT_NE(ini.find("UseKeyfile=1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Compression=1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("UseAgent=0"), std::string::npos) << ini;
  EXPECT_NE(ini.find("UseBlankPhrase=1"), std::string::npos) << ini;  // the key has none
  EXPECT_EQ(p.dir.Read("qmfix-localports.txt"),
            std::to_string(kForwardPort) + ":127.0.0.1:" + Fx("QM_ECHO_PORT") + "\n");
  struct stat st {};
  ASSERT_EQ(stat((p.dir.path() + "qmfix-keyfile.ppk").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(p.dir.Read("qmfix-keyfile.ppk").rfind("PuTTY-User-Key-File-3: ssh-ed25519", 0), 0u);

  // A second import does not overwrite it.
  auto again = user.Import(p.dir.path(), {"qmfix"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("--force"), std::string::npos);
  // Nor is a host taken for an option.
  EXPECT_EQ(user.Import(p.dir.path(), {"--", "-oProxyCommand=touch /tmp/x"}).exit_code, 2);

  UseProfile(p, "qmfix");
  p.Connect();
  ASSERT_TRUE(p.WaitFor("Connection is stable")) << p.Dump();
  EXPECT_TRUE(p.desktop.boxes.empty()) << p.Dump();  // no host-key question
  EXPECT_TRUE(p.desktop.prompts.empty()) << p.Dump();
  EXPECT_TRUE(p.LoggedContaining("-hostkey " + Fx("QM_HOSTKEY_A_FP"))) << p.Dump();
  EXPECT_EQ(EchoThrough(kForwardPort, "through-the-import"), "through-the-import\n");
}

TEST(Import, AChangedHostKeyIsStillRefused) {
  QM_REQUIRE_FIXTURE();
  LiveProgram p;
  // The key the profile pins is not the one the server shows.
  p.form.state().HostKey = Fx("QM_HOSTKEY_B_FP");
  p["ReconnectOnFailure"].SetChecked(false);
  p.Connect();
  ASSERT_TRUE(p.WaitSessionEnd()) << p.Dump();
  EXPECT_TRUE(p.Logged("plink.exe: FATAL ERROR: Host key not in manually configured list"))
      << p.Dump();
  EXPECT_FALSE(p.Logged("plink.exe: Access granted")) << p.Dump();
  EXPECT_FALSE(p.LoggedContaining("Sending password")) << p.Dump();
  EXPECT_TRUE(p.desktop.boxes.empty()) << p.Dump();
  // Nothing was stored that a later session could trust.
  EXPECT_EQ(ReadAll(p.puttydir.path() + "sshhostkeys"), "");
}

// An ssh-agent of this test, ended by its own process id.
struct Agent {
  TempDir dir;
  std::string socket = dir.path() + "agent.sock";
  pid_t pid = -1;
  Agent() {
    auto run = platform::RunProgram({"ssh-agent", "-s", "-a", socket});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    size_t at = run.out.find("SSH_AGENT_PID=");
    if (at != std::string::npos) pid = std::atoi(run.out.c_str() + at + 14);
  }
  ~Agent() {
    if (pid > 0) kill(pid, SIGTERM);
  }
};

TEST(Import, TheAgentAloneLogsIn) {
  QM_REQUIRE_FIXTURE();
  Agent agent;
  ASSERT_GT(agent.pid, 0);
  EnvVar sock("SSH_AUTH_SOCK", agent.socket.c_str());
  OpenSshUser user(HostEntry(""));
  auto add = platform::RunProgram({"ssh-add", user.key});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  LiveProgram p;
  p["DecPass"].SetText("");
  p["UseAgent"].SetChecked(true);
  p.form.state().HostKey = Fx("QM_HOSTKEY_A_FP");
  p.Connect();
  ASSERT_TRUE(p.WaitFor("Connection is stable")) << p.Dump();
  EXPECT_TRUE(p.desktop.prompts.empty()) << p.Dump();
  EXPECT_FALSE(p.Logged("Sending password")) << p.Dump();
  EXPECT_FALSE(p.Logged("Sending passphrase")) << p.Dump();
  EXPECT_TRUE(p.LoggedContaining(" -agent")) << p.Dump();
  EXPECT_TRUE(p.LoggedContaining("from agent")) << p.Dump();
}

TEST(Import, AnAgentWithoutTheKeyEndsTheSessionWithoutSendingAnything) {
  QM_REQUIRE_FIXTURE();
  Agent agent;
  ASSERT_GT(agent.pid, 0);
  EnvVar sock("SSH_AUTH_SOCK", agent.socket.c_str());
  const std::string sshd_log = Fx("QM_SSHD_LOG");
  const size_t log_before = ReadAll(sshd_log).size();
  LiveProgram p;
  p["DecPass"].SetText("");
  p["UseAgent"].SetChecked(true);
  p["ReconnectOnFailure"].SetChecked(true);
  p["RetryForever"].SetChecked(true);
  p.form.state().HostKey = Fx("QM_HOSTKEY_A_FP");
  p.Connect();
  ASSERT_TRUE(p.WaitSessionEnd()) << p.Dump();
  EXPECT_TRUE(p.desktop.prompts.empty()) << p.Dump();
  EXPECT_EQ(p.Count(connection::kAgentNoKeyLine), 1) << p.Dump();
  EXPECT_FALSE(p.LoggedContaining("Reconnecting in")) << p.Dump();
  EXPECT_EQ(p.form.session().Outcome, connection::SessionOutcome::NeedsUser);
  const std::string server_side = ReadAll(sshd_log).substr(log_before);
  EXPECT_EQ(server_side.find("Failed password"), std::string::npos) << server_side;
}

TEST(Import, AJumpHostCarriesTheSession) {
  QM_REQUIRE_FIXTURE();
  EnvVar no_agent("SSH_AUTH_SOCK", nullptr);
  // The fixture's server is its own jump host: from there, 127.0.0.1 is sshd itself.
  OpenSshUser user(
      // ssh refuses a jump host named as the target itself: an entry of its own names it.
      HostEntry("  ProxyJump qmjump\nHost qmjump\n  HostName 127.0.0.1\n  Port " + Fx("QM_PORT") +
                "\n  User " + Fx("QM_USER") + "\n"));
  LiveProgram p;
  auto run = user.Import(p.dir.path(), {"qmfix", "viajump"});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string ini = p.dir.Read("viajump-quillmarsh.ini");
  EXPECT_NE(ini.find("ProxyJump=" + Fx("QM_USER") + "@127.0.0.1:" + Fx("QM_PORT")),
            std::string::npos)
      << ini;
  EXPECT_NE(ini.find("JumpHostKey=" + Fx("QM_HOSTKEY_A_FP")), std::string::npos) << ini;
  UseProfile(p, "viajump");
  // plink reaches a loopback server directly unless its settings say otherwise; here the
  // server is loopback only because the test's is.
  std::filesystem::create_directories(p.puttydir.path() + "sessions");
  p.puttydir.Write("sessions/Default%20Settings", "ProxyLocalhost=1\n");
  p.Connect();
  ASSERT_TRUE(p.WaitFor("Connection is stable")) << p.Dump();
  EXPECT_TRUE(p.desktop.boxes.empty()) << p.Dump();
  // The logged command line shows the way through the jump host.
  EXPECT_TRUE(p.LoggedContaining("-proxycmd \"'plink' -batch -i 'viajump-keyfile.ppk' -hostkey " +
                                 Fx("QM_HOSTKEY_A_FP") + " -P " + Fx("QM_PORT") + " -l '" +
                                 Fx("QM_USER") + "' -nc %host:%port 127.0.0.1\""))
      << p.Dump();
  EXPECT_TRUE(p.LoggedContaining("plink.exe: Starting local proxy command: 'plink' -batch"))
      << p.Dump();
  EXPECT_EQ(EchoThrough(kForwardPort, "through-the-jump"), "through-the-jump\n");
}

TEST(Import, AnOpenSshKeyFileIsExplainedOnce) {
  QM_REQUIRE_FIXTURE();
  OpenSshUser user(HostEntry(""));
  LiveProgram p;
  p["UseKeyfile"].SetChecked(true);
  p["DecPass"].SetText("");
  p["ReconnectOnFailure"].SetChecked(true);
  p["RetryForever"].SetChecked(true);
  p.form.state().FullPathKeyfile = user.key;
  p.Connect();
  ASSERT_TRUE(p.WaitSessionEnd()) << p.Dump();
  EXPECT_EQ(p.Count(connection::ForeignKeyLine(user.key, "OpenSSH")), 1) << p.Dump();
  EXPECT_FALSE(p.LoggedContaining("Launching")) << p.Dump();
  EXPECT_TRUE(p.desktop.prompts.empty());
}

}  // namespace
}  // namespace qm::test
