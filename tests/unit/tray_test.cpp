// The tray icon's double click and About item on the window model.
#include "ui/tray.h"

#include <gtest/gtest.h>

#include "support/harness.h"

namespace qm::test {
namespace {

struct DblClickCase {
  bool show_on_double_click;
  bool visible_before;
  bool visible_after;
  int raised;
  const char* show_caption;
};

class TrayDblClickTest : public testing::TestWithParam<DblClickCase> {};

TEST_P(TrayDblClickTest, TogglesOnlyWhenAllowedAndRaisesAVisibleWindow) {
  const DblClickCase& tc = GetParam();
  Harness h;
  h.form.state().ShowOnDoubleClick = tc.show_on_double_click;
  h["Form1"].SetVisible(tc.visible_before);
  h.form.UpdateShowCaption();
  ui::TrayIcon1DblClick(h.form, h.desktop);
  EXPECT_EQ(h["Form1"].Visible(), tc.visible_after);
  EXPECT_EQ(h.desktop.raised, tc.raised);
  EXPECT_EQ(h["Show1"].Caption(), tc.show_caption);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrayDblClickTest,
                         testing::Values(DblClickCase{true, false, true, 1, "Hide"},
                                         DblClickCase{true, true, false, 0, "Show"},
                                         DblClickCase{false, false, false, 0, "Show"},
                                         DblClickCase{false, true, true, 1, "Hide"}));

TEST(TrayTest, TwoDoubleClicksShowThenHide) {
  Harness h;
  h["Form1"].SetVisible(false);
  ui::TrayIcon1DblClick(h.form, h.desktop);
  EXPECT_TRUE(h["Form1"].Visible());
  ui::TrayIcon1DblClick(h.form, h.desktop);
  EXPECT_FALSE(h["Form1"].Visible());
  EXPECT_EQ(h["Show1"].Caption(), "Show");
}

TEST(TrayTest, AboutItemShowsTheWindowInFrontOnTheAboutTab) {
  for (bool visible_before : {false, true}) {
    SCOPED_TRACE(visible_before);
    Harness h;
    ui::InstallTrayHandlers(h.form, h.desktop);
    h["Form1"].SetVisible(visible_before);
    h["PageControl1"].SetTag(2);
    h.form.UpdateShowCaption();
    h["About1"].Click();
    EXPECT_TRUE(h["Form1"].Visible());
    EXPECT_EQ(h["PageControl1"].Tag(), ui::kAboutPage);
    EXPECT_EQ(h.desktop.raised, 1);
    EXPECT_EQ(h["Show1"].Caption(), "Hide");
  }
}

}  // namespace
}  // namespace qm::test
