// "Find a dead tunnel within seconds": the box sets the quick pace of the probes without
// touching the file's PingInterval and PingPause, which stay the pace when it is clear.
#include <gtest/gtest.h>

#include "settings/ini_file.h"
#include "settings/settings.h"
#include "support/harness.h"

namespace qm::test {
namespace {

TEST(ProbePace, TheBoxSetsTheQuickPaceAndLeavesTheFilesValues) {
  Harness h;
  auto& box = h["QuickProbes"];
  EXPECT_EQ(box.Caption(), "Find a dead tunnel within seconds");
  EXPECT_EQ(box.Parent(), "TabSheet2");
  EXPECT_FALSE(box.Checked());
  // The specified pace stays the default.
  EXPECT_EQ(h.form.state().PingInterval, 10000);
  EXPECT_EQ(h.form.state().PingPause, 10000);
  box.SetChecked(true);
  EXPECT_EQ(h.form.state().PingInterval, 200);
  EXPECT_EQ(h.form.state().PingPause, 2000);
  box.SetChecked(false);
  EXPECT_EQ(h.form.state().PingInterval, 10000);
  EXPECT_EQ(h.form.state().PingPause, 10000);

  // A file with a pace of its own: the box wins while ticked, and a save changes neither line.
  h.dir.Write("quillmarsh.ini", "[Connection]\nPingInterval=3000\nPingPause=5000\nQuickProbes=1\n");
  settings::ReadINI(h.form.settings_context());
  EXPECT_TRUE(box.Checked());
  EXPECT_EQ(h.form.state().PingInterval, 200);
  EXPECT_EQ(h.form.state().PingPause, 2000);
  ASSERT_FALSE(settings::SaveINI(h.form.settings_context()).error);
  settings::IniFile ini(h.dir.path() + "quillmarsh.ini");
  EXPECT_EQ(ini.ReadString("Connection", "PingInterval", ""), "3000");
  EXPECT_EQ(ini.ReadString("Connection", "PingPause", ""), "5000");
  EXPECT_EQ(ini.ReadString("Connection", "QuickProbes", ""), "1");
  box.SetChecked(false);
  EXPECT_EQ(h.form.state().PingInterval, 3000);
  EXPECT_EQ(h.form.state().PingPause, 5000);
  ASSERT_FALSE(settings::SaveINI(h.form.settings_context()).error);
  EXPECT_EQ(settings::IniFile(h.dir.path() + "quillmarsh.ini")
                .ReadString("Connection", "QuickProbes", ""),
            "0");
}

// The monitor takes the pace in use at the next tunnel: quick probing starts a probe every two
// seconds.
TEST(ProbePace, TheMonitorProbesAtTheQuickPace) {
  Harness h;
  h["EnableEchoPing"].SetChecked(true);
  h["QuickProbes"].SetChecked(true);
  h.form.monitor().StartMonitoring();
  EXPECT_EQ(h.form.monitor().PauseMs(), 2000u);
  EXPECT_TRUE(h.form.monitor().QuickProbing());
  h.form.monitor().StopPingTimer();
}

}  // namespace
}  // namespace qm::test
