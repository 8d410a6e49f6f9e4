// The tray icon's double click and About item on the window model.
#include "ui/tray.h"

#include <gtest/gtest.h>

#include <vector>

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

namespace qm::test {
namespace {

using ui::TrayClick;

// What the trays report for the user's gestures, and which reports act: one action per
// gesture, with a double-click interval of 400 ms.
TEST(TrayClickFilter, OneActionPerGesture) {
  struct Report {
    TrayClick kind;
    int64_t at_ms;
    bool acts;
  };
  struct Case {
    const char* name;
    std::vector<Report> reports;
  };
  const Case cases[] = {
      {"StatusNotifierItem click", {{TrayClick::Single, 1000, true}}},
      {"two clicks far apart", {{TrayClick::Single, 1000, true}, {TrayClick::Single, 2000, true}}},
      {"XEmbed double click: click, then double click",
       {{TrayClick::Single, 1000, true}, {TrayClick::Double, 1250, false}}},
      {"a panel that sends a click per half of a double click",
       {{TrayClick::Single, 1000, true}, {TrayClick::Single, 1200, false}}},
      {"a double click alone", {{TrayClick::Double, 1000, true}}},
      {"triple click",
       {{TrayClick::Single, 1000, true},
        {TrayClick::Double, 1200, false},
        {TrayClick::Single, 1390, false}}},
      {"the interval's end starts a new gesture",
       {{TrayClick::Single, 1000, true},
        {TrayClick::Double, 1399, false},
        {TrayClick::Single, 1799, true}}},
      {"middle click and menu do nothing and break no gesture",
       {{TrayClick::Middle, 1000, false},
        {TrayClick::Context, 1100, false},
        {TrayClick::Single, 1200, true},
        {TrayClick::Context, 1300, false},
        {TrayClick::Double, 1350, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui::TrayClickFilter filter(400);
    for (const Report& r : c.reports) EXPECT_EQ(filter.Acts(r.kind, r.at_ms), r.acts) << r.at_ms;
  }
}

}  // namespace
}  // namespace qm::test
