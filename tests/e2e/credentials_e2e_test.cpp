// Which prompt gets which secret, against the real plink and servers that print a banner
// mentioning a password or ask for a password after the key.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "connection/output_interpreter.h"
#include "support/e2e_fixture.h"

namespace qm::test {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

int Occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Runs the fixture's sshd with config `key` for one test and puts A back afterwards.
struct ServerAs {
  bool started;
  explicit ServerAs(const char* key)
      : started(FixtureScript("sshd.sh", std::string("restart ") + key)) {}
  ~ServerAs() { EXPECT_TRUE(FixtureScript("sshd.sh", "restart A")); }
};

TEST(Credentials, ABannerThatMentionsAPasswordIsShownButNotAnswered) {
  QM_REQUIRE_FIXTURE();
  ServerAs server("D");
  ASSERT_TRUE(server.started);
  LiveProgram p;
  p.form.state().LogFileName = p.dir.path() + "session.log";
  p.desktop.box_answers.push_back(platform::MsgResult::Yes);
  p.Connect();
  ASSERT_TRUE(p.WaitFor("plink.exe: Access granted")) << p.Dump();
  EXPECT_TRUE(p.LoggedContaining("Banner: your old password: expired")) << p.Dump();
  // Only the client's own question was answered.
  EXPECT_EQ(p.Count("Sending password"), 1) << p.Dump();
  // The banner's escape sequences reached neither the window's log nor the log file.
  const std::string file = ReadAll(p.form.state().LogFileName);
  for (const std::string& text : {p.Dump(), file}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    EXPECT_EQ(text.find("\xC2\x9B"), std::string::npos);
  }
  EXPECT_NE(file.find("Banner: your old password: expired"), std::string::npos);
}

TEST(Credentials, AServerThatAsksForAPasswordAfterTheKeyDoesNotGetThePassPhrase) {
  QM_REQUIRE_FIXTURE();
  ServerAs server("E");
  ASSERT_TRUE(server.started);
  const std::string sshd_log = Fx("QM_SSHD_LOG");
  const size_t log_before = ReadAll(sshd_log).size();
  LiveProgram p;
  p["UseKeyfile"].SetChecked(true);
  p["ReconnectOnFailure"].SetChecked(true);
  p.form.state().FullPathKeyfile = Fx("QM_KEY_PW");
  p["DecPass"].SetText(Fx("QM_PASSPHRASE"));
  p.desktop.box_answers.push_back(platform::MsgResult::Yes);
  p.Connect();
  ASSERT_TRUE(p.WaitSessionEnd()) << p.Dump();
  EXPECT_EQ(p.Count("Sending passphrase"), 1) << p.Dump();
  EXPECT_TRUE(p.Logged(connection::kPasswordNotHeldLine)) << p.Dump();
  EXPECT_FALSE(p.Logged("Sending password"));
  EXPECT_FALSE(p.LoggedContaining("Reconnecting in")) << p.Dump();
  EXPECT_FALSE(p.Logged("plink.exe: Access granted"));
  // The server accepted the key and never saw a password attempt.
  const std::string server_side = ReadAll(sshd_log).substr(log_before);
  EXPECT_NE(server_side.find("Partial publickey"), std::string::npos) << server_side;
  EXPECT_EQ(Occurrences(server_side, "password for"), 0) << server_side;
}

}  // namespace
}  // namespace qm::test
