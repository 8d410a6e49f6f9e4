// The tunnel against the real parts: Debian's plink talking to an OpenSSH sshd that the test
// fixture runs on loopback (in a network namespace of its own), with the program's own
// worker, interpreter and connection control in between.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/e2e_fixture.h"

namespace qm::test {
namespace {

const char* kEchoLine = "PING1|123";

std::string HostKeyCache(LiveProgram& p) {
  return p.puttydir.Read("sshhostkeys");
}

TEST(Tunnel, PasswordLoginBecomesStableAndAForwardCarriesBytesBothWays) {
  QM_REQUIRE_FIXTURE();
  LiveProgram p;
  p["LocalTunnels"].SetText("127.0.0.1:64010:127.0.0.1:" + Fx("QM_ECHO_PORT"));
  p.desktop.box_answers.push_back(platform::MsgResult::Yes);  // store the host key
  p.Connect();
  ASSERT_TRUE(p.WaitFor("Connection is stable")) << p.Dump();
  EXPECT_TRUE(p.Logged("Sending password"));
  EXPECT_TRUE(p.Logged("plink.exe: Access granted"));
  EXPECT_TRUE(p.Logged("Yes, store key in registry"));
  EXPECT_EQ(p["TrayIcon1"].Tag(), 3);
  EXPECT_EQ(EchoThrough(64010, kEchoLine), std::string(kEchoLine) + "\n");
  // The first connection asked about the host key and stored it.
  ASSERT_EQ(p.desktop.boxes.size(), 1u);
  EXPECT_NE(p.desktop.boxes[0].text.find("The host key is not cached for this server:"),
            std::string::npos);
  EXPECT_NE(HostKeyCache(p).find("@" + Fx("QM_PORT") + ":127.0.0.1"), std::string::npos);

  p.form.connection().DoDisconnect();
  ASSERT_TRUE(p.WaitSessionEnd()) << p.Dump();
  EXPECT_TRUE(p.Logged("Done"));
  EXPECT_EQ(EchoThrough(64010, kEchoLine, 500), "");  // the client is gone with its forward

  // The second connection does not ask again.
  p.Connect();
  ASSERT_TRUE(p.WaitFor("plink.exe: Access granted")) << p.Dump();
  EXPECT_EQ(p.desktop.boxes.size(), 1u);
}

TEST(Tunnel, AKeyWithAPassPhraseLogsIn) {
  QM_REQUIRE_FIXTURE();
  LiveProgram p;
  p["UseKeyfile"].SetChecked(true);
  p.form.state().FullPathKeyfile = Fx("QM_KEY_PW");
  p["DecPass"].SetText(Fx("QM_PASSPHRASE"));
  p.desktop.box_answers.push_back(platform::MsgResult::Yes);
  p.Connect();
  ASSERT_TRUE(p.WaitFor("plink.exe: Access granted")) << p.Dump();
  EXPECT_TRUE(p.Logged("Sending passphrase"));
  EXPECT_FALSE(p.Logged("Sending password"));
  EXPECT_FALSE(p.LoggedContaining("Wrong passphrase"));
}

// plink asks again for a wrong pass phrase without limit: the stored one goes out once, then
// the user is asked, and the right answer logs in.
TEST(Tunnel, AWrongPassPhraseIsSentOnceAndTheUsersAnswerLogsIn) {
  QM_REQUIRE_FIXTURE();
  LiveProgram p;
  p["UseKeyfile"].SetChecked(true);
  p["ReconnectOnFailure"].SetChecked(true);
  p.form.state().FullPathKeyfile = Fx("QM_KEY_PW");
  p["DecPass"].SetText("not-the-phrase");
  p.desktop.box_answers.push_back(platform::MsgResult::Yes);
  p.desktop.prompt_answers.push_back({true, Fx("QM_PASSPHRASE")});
  p.Connect();
  ASSERT_TRUE(p.WaitFor("Connection is stable")) << p.Dump();
  EXPECT_EQ(p.Count("plink.exe: Wrong passphrase"), 1) << p.Dump();
  EXPECT_EQ(p.Count("Sending passphrase"), 1) << p.Dump();
  EXPECT_TRUE(p.Logged("The pass phrase of the private key is wrong; it is not sent again"));
  ASSERT_EQ(p.desktop.prompts.size(), 1u);
  EXPECT_EQ(p.desktop.prompts[0].prompt, "The pass phrase was wrong. Enter the pass phrase for " +
                                             Fx("QM_USER") + "@127.0.0.1");
  EXPECT_FALSE(p.LoggedContaining(Fx("QM_PASSPHRASE")));
}

// Nobody answers: the session ends as needing its user, with no second wrong try.
TEST(Tunnel, AWrongPassPhraseNobodyCorrectsEndsTheSession) {
  QM_REQUIRE_FIXTURE();
  LiveProgram p;
  p["UseKeyfile"].SetChecked(true);
  p["ReconnectOnFailure"].SetChecked(true);
  p["RetryForever"].SetChecked(true);
  p.form.state().FullPathKeyfile = Fx("QM_KEY_PW");
  p["DecPass"].SetText("not-the-phrase");
  p.desktop.box_answers.push_back(platform::MsgResult::Yes);
  p.Connect();
  ASSERT_TRUE(p.WaitSessionEnd()) << p.Dump();
  EXPECT_EQ(p.Count("plink.exe: Wrong passphrase"), 1) << p.Dump();
  EXPECT_FALSE(p.LoggedContaining("Reconnecting"));
  EXPECT_EQ(p.form.session().Outcome, connection::SessionOutcome::NeedsUser);
}

TEST(Tunnel, HostKeyAnsweredNoConnectsWithoutStoringAndCancelEndsTheSession) {
  QM_REQUIRE_FIXTURE();
  {
    LiveProgram p;
    p.desktop.box_answers.push_back(platform::MsgResult::No);
    p.Connect();
    ASSERT_TRUE(p.WaitFor("plink.exe: Access granted")) << p.Dump();
    EXPECT_TRUE(p.Logged("Accept key but do not store key in registry"));
    EXPECT_EQ(HostKeyCache(p).find(":127.0.0.1"), std::string::npos);
  }
  {
    LiveProgram p;
    p["ReconnectOnFailure"].SetChecked(true);
    p.desktop.box_answers.push_back(platform::MsgResult::Cancel);
    p.Connect();
    ASSERT_TRUE(p.WaitSessionEnd()) << p.Dump();
    EXPECT_TRUE(p.Logged("User canceled connection"));
    EXPECT_TRUE(p.Logged("Manually terminated"));
    EXPECT_FALSE(p.LoggedContaining("Reconnecting"));
    EXPECT_EQ(HostKeyCache(p).find(":127.0.0.1"), std::string::npos);
  }
}

TEST(Tunnel, AChangedHostKeyIsAskedAboutAgain) {
  QM_REQUIRE_FIXTURE();
  LiveProgram p;
  p.desktop.box_answers.push_back(platform::MsgResult::Yes);
  p.Connect();
  ASSERT_TRUE(p.WaitFor("plink.exe: Access granted")) << p.Dump();
  p.form.connection().DoDisconnect();
  ASSERT_TRUE(p.WaitSessionEnd());
  ASSERT_TRUE(FixtureScript("sshd.sh", "restart B"));
  p.desktop.box_answers.push_back(platform::MsgResult::Cancel);
  p.Connect();
  bool ended = p.WaitSessionEnd();
  bool restored = FixtureScript("sshd.sh", "restart A");
  ASSERT_TRUE(ended) << p.Dump();
  ASSERT_TRUE(restored);
  ASSERT_EQ(p.desktop.boxes.size(), 2u);
  EXPECT_NE(p.desktop.boxes[1].text.find("WARNING - POTENTIAL SECURITY BREACH"), std::string::npos);
  EXPECT_NE(p.desktop.boxes[1].text.find(Fx("QM_HOSTKEY_B_FP")), std::string::npos);
  EXPECT_TRUE(p.Logged("User canceled connection"));
  // Enter accepts an unknown key, but not one that replaces the trusted key.
  EXPECT_EQ(p.desktop.boxes[0].default_button, platform::MsgResult::Yes);
  EXPECT_EQ(p.desktop.boxes[1].default_button, platform::MsgResult::No);
}

TEST(Tunnel, ARefusedConnectionForcesReconnectionsAsAnnounced) {
  QM_REQUIRE_FIXTURE();
  LiveProgram p;
  p["SSHPort"].SetText("2299");  // nothing listens here
  p["ReconnectOnFailure"].SetChecked(true);
  p["RetryDelay"].SetText("1");
  p.Connect();
  ASSERT_TRUE(p.WaitFor("Reconnecting in 1 second(s), attempt: 2 of 6")) << p.Dump();
  // plink is ended at its first line that says "refused" ("Failed to connect to ...:
  // Connection refused" with -v); its closing "FATAL ERROR: Connection refused" is logged
  // only where it had written that line before.
  EXPECT_TRUE(p.Logged("plink.exe: Failed to connect to 127.0.0.1: Connection refused") ||
              p.Logged("plink.exe: FATAL ERROR: Connection refused"))
      << p.Dump();
  EXPECT_TRUE(p.Logged("Reconnecting in 1 second(s), attempt: 1 of 6")) << p.Dump();
  // Each failed attempt says its cause in the user's words; none is worth a notification of
  // its own until the session gives up.
  EXPECT_TRUE(p.Logged("Nothing answers on 127.0.0.1:2299: is the SSH server running there, "
                       "and is the port right?"))
      << p.Dump();
  EXPECT_TRUE(p.desktop.balloons.empty());
  p.form.connection().DoDisconnect();
  ASSERT_TRUE(p.WaitSessionEnd());
}

TEST(Tunnel, AServerThatGoesAwayIsReconnectedWhenItReturns) {
  QM_REQUIRE_FIXTURE();
  LiveProgram p;
  p["LocalTunnels"].SetText("127.0.0.1:64011:127.0.0.1:" + Fx("QM_ECHO_PORT"));
  p["ReconnectOnFailure"].SetChecked(true);
  p["RetryForever"].SetChecked(true);
  p["RetryDelay"].SetText("2");
  p.desktop.box_answers.push_back(platform::MsgResult::Yes);
  p.Connect();
  ASSERT_TRUE(p.WaitFor("plink.exe: Access granted")) << p.Dump();
  ASSERT_TRUE(FixtureScript("sshd.sh", "stop"));
  bool noticed =
      p.WaitFor("plink.exe: FATAL ERROR: Remote side unexpectedly closed network connection");
  bool retried = p.RunUntil([&] { return p.Count("Reconnecting in 2 second(s)") >= 2; }, 30000);
  bool back = FixtureScript("sshd.sh", "start");
  ASSERT_TRUE(noticed) << p.Dump();
  ASSERT_TRUE(retried) << p.Dump();
  ASSERT_TRUE(back);
  ASSERT_TRUE(p.RunUntil([&] { return p.Count("plink.exe: Access granted") == 2; }, 30000))
      << p.Dump();
  ASSERT_TRUE(p.RunUntil([&] { return EchoThrough(64011, kEchoLine, 1000) != ""; }, 10000));
  EXPECT_EQ(EchoThrough(64011, kEchoLine), std::string(kEchoLine) + "\n");
}

TEST(Tunnel, DisconnectEndsPlinkAndTheSession) {
  QM_REQUIRE_FIXTURE();
  LiveProgram p;
  p.desktop.box_answers.push_back(platform::MsgResult::Yes);
  p.Connect();
  ASSERT_TRUE(p.WaitFor("plink.exe: Access granted")) << p.Dump();
  ASSERT_TRUE(p.form.session().ClientRunning());
  p.form.connection().DoDisconnect();
  ASSERT_TRUE(p.WaitSessionEnd(5000)) << p.Dump();
  EXPECT_FALSE(p.form.session().HasProcess());
  auto t = p.Texts();
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[t.size() - 2], "Manually terminated");
  EXPECT_EQ(t.back(), "Done");
  EXPECT_FALSE(p.Logged("Disconnected"));
}

}  // namespace
}  // namespace qm::test
