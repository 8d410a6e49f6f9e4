// Locking the settings during a session, and the Connect toggle.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace qm::test {
namespace {

TEST(EnableSettings, LockingTwiceKeepsThePingBoxesRememberedStates) {
  Harness h;
  h["EnableLoopPing"].SetChecked(true);  // disables the echo box
  ASSERT_FALSE(h["EnableEchoPing"].Enabled());
  auto& control = h.form.connection();
  control.EnableSettings(false);
  for (auto* ctl : h.form.controls().ChildrenOf("TabSheet2"))
    EXPECT_FALSE(ctl->Enabled()) << ctl->Name();
  for (const char* name : {"LocalLabel", "RemoteLabel", "LocalTunnels", "RemoteTunnels"})
    EXPECT_FALSE(h[name].Enabled()) << name;
  EXPECT_EQ(h["EnableLoopPing"].Tag(), 1);
  EXPECT_EQ(h["EnableEchoPing"].Tag(), 0);
  control.EnableSettings(false);  // would record both as disabled without the guard
  EXPECT_EQ(h["EnableLoopPing"].Tag(), 1);
  control.EnableSettings(true);
  EXPECT_TRUE(h["EnableLoopPing"].Enabled());
  EXPECT_FALSE(h["EnableEchoPing"].Enabled());
}

TEST(EnableSettings, UnlockingEnablesEveryOtherControlWhateverItsRule) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(false);
  h["EnableSocks"].SetChecked(false);
  h["BeVerbose"].SetChecked(false);
  ASSERT_FALSE(h["RetryForever"].Enabled());
  ASSERT_FALSE(h["SocksPort"].Enabled());
  ASSERT_FALSE(h["PingPort"].Enabled());  // no ping mode
  h.form.connection().EnableSettings(false);
  h.form.connection().EnableSettings(true);
  for (const char* name : {"RetryForever", "SocksPort", "PortLabel", "ConnectionFilter", "PingPort",
                           "PingLabel", "ComboBox1", "SSHServer", "LocalTunnels"})
    EXPECT_TRUE(h[name].Enabled()) << name;
}

TEST(ConnectClick, TogglesByTheButtonCaption) {
  Harness h;
  h.launcher.Add(FakeScript{});
  h["Connect"].Click();
  ASSERT_TRUE(h.RunUntil([&] { return h["Connect"].Caption() == "Disco&nnect"; }));
  EXPECT_FALSE(h["SSHServer"].Enabled());
  h["Connect1"].Click();  // the tray menu item does the same
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.Texts().back(), "Done");
  EXPECT_TRUE(h.Logged("Manually terminated"));
  EXPECT_EQ(h["Connect"].Caption(), "Co&nnect");
  EXPECT_TRUE(h["SSHServer"].Enabled());
}

TEST(DoDisconnect, BeforeTheClientIsLaunchedStillStopsIt) {
  Harness h;
  h.launcher.Add(FakeScript{});
  // The moment the button reads "Disconnect" the client may not be launched yet.
  h["Connect"].Subscribe([&](platform::Control& b, platform::Change) {
    if (b.Caption() == "Disco&nnect") h.form.connection().DoDisconnect();
  });
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_FALSE(h.Logged("Connection is stable"));
  EXPECT_EQ(h.Texts().back(), "Done");
  ASSERT_EQ(h.launcher.Launches(), 1);
  EXPECT_FALSE(h.launcher.Last()->IsRunning());
  EXPECT_EQ(h.launcher.Last()->ExitCode(), 0u);
}

TEST(DoDisconnect, WithoutASessionStillLogsAndRelabels) {
  Harness h;
  h.form.connection().DoDisconnect();
  EXPECT_TRUE(h.Logged("Manually terminated"));
  EXPECT_EQ(h["Connect"].Caption(), "Connect");
  EXPECT_EQ(h["Connect1"].Caption(), "Connect");
  EXPECT_TRUE(h.form.session().StopRequested);
  EXPECT_EQ(h.form.session().AttemptCount, 100);
}

}  // namespace
}  // namespace qm::test
