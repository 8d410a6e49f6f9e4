// The window design without a toolkit: where the controls sit at the design's letter size and
// at a larger one, that the Settings tab's controls neither overlap nor leave the page, that
// each label sits by the field it names, the Tab key's order and how far a check box widens.
#include "ui/window_design.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "ui/main_window.h"
#include "ui/window_handlers.h"

namespace qm::ui {
// Failures print the rectangle, not its bytes.
void PrintTo(const Rect& r, std::ostream* os) {
  *os << "{" << r.left << "," << r.top << "," << r.width << "," << r.height << "}";
}
}  // namespace qm::ui

namespace qm::test {
namespace {

using platform::ControlKind;
using ui::CharSize;
using ui::Place;
using ui::Rect;

constexpr CharSize kDesign{6, 13};
constexpr CharSize kDouble{12, 26};

struct Window {
  platform::Controls controls;
  Window() { ui::CreateMainWindowControls(controls); }
};

const Place& PlaceOf(const char* name) {
  const Place* p = ui::FindPlace(name);
  if (!p) ADD_FAILURE() << "no place for " << name;
  static const Place none{"", "", {}, ui::Fit::Fixed};
  return p ? *p : none;
}

TEST(WindowDesign, PlacesAtTheDesignsLetterSizeAndAtADoubledOne) {
  struct Case {
    const char* name;
    Rect design, doubled;
  };
  const Case cases[] = {
      {"SSHPort", {401, 3, 165, 21}, {802, 6, 330, 42}},
      {"plinkargs", {3, 245, 353, 21}, {6, 490, 706, 42}},
      {"ComboBox1", {377, 245, 189, 21}, {754, 490, 378, 42}},
      {"KeepInKeyring", {3, 178, 175, 17}, {6, 356, 350, 34}},
      {"StartAtLogin", {377, 178, 189, 17}, {754, 356, 378, 34}},
      {"QuickProbes", {3, 201, 175, 17}, {6, 402, 350, 34}},
      {"RetryForever", {184, 86, 172, 17}, {368, 172, 344, 34}},
      {"SaveHide", {149, 7, 140, 25}, {298, 14, 280, 50}},
      // Labels take their caption's width; the height is their least.
      {"ExeArgs", {3, 226, 0, 13}, {6, 452, 0, 26}},
      {"Label5", {20, 126, 0, 13}, {40, 252, 0, 26}},
      {"LocalLabel", {6, 3, 0, 13}, {12, 6, 0, 26}},
  };
  for (const Case& c : cases) {
    const Place& p = PlaceOf(c.name);
    EXPECT_EQ(ui::PlacedRect(p, kDesign), c.design) << c.name;
    EXPECT_EQ(ui::PlacedRect(p, kDouble), c.doubled) << c.name;
  }
  EXPECT_EQ(ui::TitleFontPixels(kDesign), 16);
  EXPECT_EQ(ui::TitleFontPixels(kDouble), 32);
}

// A letter size that is no multiple of the design's rounds each edge to the nearest pixel,
// halves away from zero, as dialog units do.
TEST(WindowDesign, ScalingRoundsEachEdgeToTheNearestPixel) {
  const CharSize odd{7, 15};
  // 401 -> 467.8, 566 -> 660.3; 3 -> 3.5, 24 -> 27.7
  EXPECT_EQ(ui::PlacedRect(PlaceOf("SSHPort"), odd), (Rect{468, 3, 192, 25}));
  EXPECT_EQ(ui::ScaleX(3, {5, 13}), 3);    // 2.5 -> 3
  EXPECT_EQ(ui::ScaleX(-3, {5, 13}), -3);  // -2.5 -> -3
  EXPECT_EQ(ui::ScaleY(6, {6, 15}), 7);    // 6.92
  EXPECT_EQ(ui::MulDiv(7, 1, -2), -4);
}

TEST(WindowDesign, ClientPagesAndButtonRowFollowTheLetterSize) {
  struct Case {
    CharSize letters;
    ui::Size client;
    Rect pages, buttons;
  };
  const Case cases[] = {
      {kDesign, {584, 336}, {2, 1, 580, 299}, {0, 299, 584, 37}},
      {kDouble, {1168, 672}, {2, 1, 1164, 598}, {0, 598, 1168, 74}},
  };
  for (const Case& c : cases) {
    const ui::Size client = ui::ClientSize(c.letters);
    EXPECT_EQ(client, c.client) << c.letters.x;
    EXPECT_EQ(ui::PagesRect(client, c.letters), c.pages) << c.letters.x;
    EXPECT_EQ(ui::ButtonRowRect(client, c.letters), c.buttons) << c.letters.x;
  }
  // A window the user made larger: the pages take the room, the button row stays its height.
  EXPECT_EQ(ui::PagesRect({701, 400}, kDesign), (Rect{2, 1, 697, 363}));
  EXPECT_EQ(ui::ButtonRowRect({701, 400}, kDesign), (Rect{0, 363, 701, 37}));
}

// Every place names a control of the window on the parent it sits on, and every control of
// the Settings tab has a place: a misspelt or forgotten name would leave a widget unplaced.
TEST(WindowDesign, EveryPlaceIsAControlOnItsParentAndEverySettingIsPlaced) {
  Window w;
  for (const Place& p : ui::DesignPlaces()) {
    platform::Control* c = w.controls.Find(p.name);
    ASSERT_TRUE(c) << p.name;
    EXPECT_EQ(c->Parent(), p.parent) << p.name;
    EXPECT_EQ(p.fit == ui::Fit::Caption, c->Kind() == ControlKind::Label) << p.name;
    EXPECT_EQ(p.fit == ui::Fit::Widen, c->Kind() == ControlKind::CheckBox) << p.name;
  }
  for (platform::Control* c : w.controls.ChildrenOf("TabSheet2"))
    EXPECT_TRUE(ui::FindPlace(c->Name())) << c->Name() << " has no place";
  for (platform::Control* c : w.controls.ChildrenOf("Panel1"))
    EXPECT_TRUE(ui::FindPlace(c->Name())) << c->Name() << " has no place";
  // The parts laid out by size: the window's two on the form, the tunnel page's on their page
  // or panel (a list on the panel laid out before it).
  for (const ui::NamedRect& part : ui::WindowParts({584, 313}, kDesign)) {
    platform::Control* c = w.controls.Find(part.name);
    ASSERT_TRUE(c) << part.name;
    EXPECT_EQ(c->Parent(), "Form1") << part.name;
  }
  std::vector<std::string> laid_out{ui::kTunnelPage};
  for (const ui::NamedRect& part : ui::LayOutTunnelPage({572, 230}, kDesign).Parts()) {
    platform::Control* c = w.controls.Find(part.name);
    ASSERT_TRUE(c) << part.name;
    EXPECT_NE(std::find(laid_out.begin(), laid_out.end(), c->Parent()), laid_out.end())
        << part.name << " on " << c->Parent();
    laid_out.push_back(part.name);
  }
  EXPECT_EQ(laid_out.size(), 6u);
  EXPECT_TRUE(ui::ShowsItsCaption(w.controls["TunnelLabel"]));
  for (const char* panel : {"Panel1", "Panel2", "Panel3"})
    EXPECT_FALSE(ui::ShowsItsCaption(w.controls[panel])) << panel;
}

// What is wrong with the Settings tab's sized controls (fields, boxes, the list) at a letter
// size: a pixel shared by two of them, or one outside the page; with every box widened as far
// as it may go when `widened`.
std::vector<std::string> SettingsLayoutFaults(CharSize letters, bool widened) {
  std::vector<std::string> faults;
  const ui::Size page = ui::SettingsPageArea(letters);
  std::vector<std::pair<const Place*, Rect>> sized;
  for (const Place& p : ui::DesignPlaces()) {
    if (std::string(p.parent) != "TabSheet2" || p.fit == ui::Fit::Caption) continue;
    Rect r = ui::PlacedRect(p, letters);
    if (widened && p.fit == ui::Fit::Widen) r.width = ui::CheckBoxWidth(p, 100000, letters);
    sized.emplace_back(&p, r);
  }
  if (sized.size() < 20) faults.push_back("only " + std::to_string(sized.size()) + " controls");
  for (size_t i = 0; i < sized.size(); ++i) {
    const auto& [p, r] = sized[i];
    if (r.left < 0 || r.top < 0 || r.Right() > page.width || r.Bottom() > page.height)
      faults.push_back(std::string(p->name) + " leaves the page " + testing::PrintToString(r));
    for (size_t k = i + 1; k < sized.size(); ++k)
      if (r.Overlaps(sized[k].second))
        faults.push_back(std::string(p->name) + " " + testing::PrintToString(r) + " overlaps " +
                         sized[k].first->name + " " + testing::PrintToString(sized[k].second));
  }
  return faults;
}

// At the design's size and at a doubled one, the sized controls of the Settings tab share no
// pixel and stay inside the page, also with every box widened as far as it may go.
TEST(WindowDesign, SettingsControlsNeitherOverlapNorLeaveThePage) {
  for (CharSize letters : {kDesign, kDouble})
    for (bool widened : {false, true})
      EXPECT_EQ(SettingsLayoutFaults(letters, widened), std::vector<std::string>{})
          << letters.x << "x" << letters.y << (widened ? " widened" : "");
}

// Whatever the desktop's font: controls that touch in the design touch, and never overlap,
// once their edges are rounded to whole pixels.
TEST(WindowDesign, SettingsControlsNeitherOverlapNorLeaveThePageAtAnyLetterSize) {
  for (int x = 4; x <= 16; ++x)
    for (int y = 10; y <= 32; ++y)
      for (bool widened : {false, true})
        EXPECT_EQ(SettingsLayoutFaults({x, y}, widened), std::vector<std::string>{})
            << x << "x" << y << (widened ? " widened" : "");
}

// A label sits on its field's row to its left, or right above it in the same column; it is
// on the same parent, and no label of the Settings tab is left without its field.
TEST(WindowDesign, EachLabelSitsByTheFieldItNames) {
  Window w;
  for (const ui::Buddy& b : ui::Buddies()) {
    platform::Control* label = w.controls.Find(b.label);
    platform::Control* field = w.controls.Find(b.field);
    ASSERT_TRUE(label && field) << b.label << " -> " << b.field;
    EXPECT_EQ(label->Kind(), ControlKind::Label) << b.label;
    EXPECT_NE(field->Kind(), ControlKind::Label) << b.field;
    EXPECT_EQ(ui::BuddyOf(b.label), std::string(b.field));
    const Place& lp = PlaceOf(b.label);
    const Rect l = lp.rect;
    Rect f;
    if (const Place* fp = ui::FindPlace(b.field)) {
      EXPECT_EQ(std::string(lp.parent), fp->parent) << b.label;
      f = fp->rect;
    } else {
      // A tunnel list fills its panel below its counter; every other field has a place.
      ASSERT_TRUE(field->Parent() == "Panel2" || field->Parent() == "Panel3") << b.field;
      EXPECT_EQ(std::string(lp.parent), field->Parent()) << b.label;
      const ui::TunnelPageLayout t = ui::LayOutTunnelPage({572, 230}, kDesign);
      f = field->Parent() == "Panel2" ? t.local_list : t.remote_list;
    }
    const bool beside = std::abs(l.top - f.top) < 10 && l.left < f.left;
    const bool above = l.Bottom() <= f.top && f.top - l.top < 25 && std::abs(l.left - f.left) < 10;
    EXPECT_TRUE(beside || above) << b.label << " " << testing::PrintToString(l) << " by " << b.field
                                 << " " << testing::PrintToString(f);
  }
  for (platform::Control* c : w.controls.ChildrenOf("TabSheet2"))
    if (c->Kind() == ControlKind::Label) {
      EXPECT_TRUE(ui::BuddyOf(c->Name())) << c->Name();
    }
  for (const char* not_a_label : {"SSHServer", "Label1", "TunnelLabel", "ConnectOnStartup"})
    EXPECT_EQ(ui::BuddyOf(not_a_label), nullptr) << not_a_label;
  EXPECT_EQ(ui::BuddyOf("serverlabel2"), std::string("SSHPort"));  // any letter case
}

TEST(WindowDesign, TabOrderRunsThroughSettingsListsAndButtons) {
  Window w;
  const std::vector<std::string> want = {"PageControl1",
                                         "SSHServer",
                                         "SSHPort",
                                         "Username",
                                         "DecPass",
                                         "ConnectOnStartup",
                                         "ConfirmClose",
                                         "UseCompression",
                                         "ReconnectOnFailure",
                                         "RetryForever",
                                         "RetryDelay",
                                         "UseKeyfile",
                                         "EnableSocks",
                                         "SocksPort",
                                         "BeVerbose",
                                         "ConnectionFilter",
                                         "Notifications",
                                         "EnableLoopPing",
                                         "EnableEchoPing",
                                         "PingPort",
                                         "KeepInKeyring",
                                         "UseAgent",
                                         "StartAtLogin",
                                         "QuickProbes",
                                         "plinkargs",
                                         "ComboBox1",
                                         "LocalTunnels",
                                         "RemoteTunnels",
                                         "Connect",
                                         "SaveHide",
                                         "Hide",
                                         "Cancel"};
  EXPECT_EQ(ui::TabOrder(w.controls), want);
}

// A box's caption may widen it up to the next control of its row less the gap, or, the last of
// its row, up to the page's usable width; never narrower than designed.
TEST(WindowDesign, CheckBoxesWidenUpToTheNextControlOfTheirRow) {
  struct Case {
    const char* box;
    int limit;  // design pixels
  };
  const Case cases[] = {
      {"ConnectOnStartup", 180},  // ConfirmClose at 184
      {"ConfirmClose", 373},      // UseCompression at 377
      {"RetryForever", 373},      // RetryLabel at 377, a pixel lower
      {"EnableEchoPing", 373},    // PingLabel at 377
      {"UseCompression", 570},    // the last of its row
      {"Notifications", 570},    {"StartAtLogin", 570},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::WideningLimit(PlaceOf(c.box)), c.limit) << c.box;

  struct Width {
    const char* box;
    CharSize letters;
    int wanted, width;
  };
  const Width widths[] = {
      {"ConnectOnStartup", kDesign, 90, 175},   // a short caption keeps the designed width
      {"ConnectOnStartup", kDesign, 176, 176},  // a longer one takes what it needs
      {"ConnectOnStartup", kDesign, 400, 177},  // up to 180, from 3
      {"ConnectOnStartup", kDouble, 400, 354},  // 360 - 6
      {"UseCompression", kDesign, 1000, 193},   // 570 - 377
      {"UseCompression", kDouble, 1000, 386},  {"StartAtLogin", kDesign, 150, 189},
  };
  for (const Width& c : widths)
    EXPECT_EQ(ui::CheckBoxWidth(PlaceOf(c.box), c.wanted, c.letters), c.width)
        << c.box << " wanting " << c.wanted << " at " << c.letters.x;
}

TEST(WindowDesign, TunnelPageSplitsAsTabSheet3ResizeSays) {
  for (int width : {572, 693, 1000}) {
    const ui::TunnelPageLayout l = ui::LayOutTunnelPage({width, 230}, kDesign);
    const int split = ui::TabSheet3Resize(width);
    EXPECT_EQ(l.local_panel, (Rect{0, 0, split, 205})) << width;
    EXPECT_EQ(l.remote_panel, (Rect{split, 0, width - split, 205})) << width;
    EXPECT_EQ(l.syntax, (Rect{0, 205, width, 25})) << width;
    EXPECT_EQ(l.local_list, (Rect{0, 20, split, 185})) << width;
    EXPECT_EQ(l.remote_list, (Rect{0, 20, width - split, 185})) << width;
  }
  const ui::TunnelPageLayout big = ui::LayOutTunnelPage({1144, 460}, kDouble);
  EXPECT_EQ(big.syntax, (Rect{0, 410, 1144, 50}));
  EXPECT_EQ(big.local_list, (Rect{0, 40, 570, 370}));
  // A page too low for the lists leaves them empty rather than negative.
  EXPECT_EQ(ui::LayOutTunnelPage({572, 30}, kDesign).local_list.height, 0);
}

}  // namespace
}  // namespace qm::test

namespace qm::test {
namespace {

TEST(WindowDesign, TheLettersAreLoweredOnlyUntilTheWindowFits) {
  const ui::CharSize design{6, 13};
  const ui::Size at_design = ui::ClientSize(design);
  // Fits exactly, or with room to spare: never lowered, never raised.
  EXPECT_EQ(ui::LettersThatFit(design, at_design), design);
  EXPECT_EQ(ui::LettersThatFit(design, {2000, 2000}), design);
  // Twice the design's letters in a room the design fits: back to the design's, or within a
  // pixel of it where the proportion rounds down.
  const ui::CharSize halved = ui::LettersThatFit({12, 26}, at_design);
  EXPECT_TRUE(halved.x >= 5 && halved.x <= 6 && halved.y >= 12 && halved.y <= 13)
      << halved.x << "x" << halved.y;
  EXPECT_EQ(ui::LettersThatFit(design, {1, 1}), (ui::CharSize{1, 1}));
  // The largest that fits, in both directions lowered alike: one more pixel would not fit.
  const ui::Size rooms[] = {{900, 500}, {624, 376}, {1200, 300}, {640, 1000}};
  for (const ui::Size& room : rooms) {
    const ui::CharSize got = ui::LettersThatFit({12, 26}, room);
    const ui::Size client = ui::ClientSize(got);
    EXPECT_TRUE(client.width <= room.width && client.height <= room.height)
        << room.width << "x" << room.height;
    const ui::Size bigger = ui::ClientSize({got.x + 1, got.y + 1});
    EXPECT_TRUE(bigger.width > room.width || bigger.height > room.height)
        << room.width << "x" << room.height;
    EXPECT_LE(got.x, 12);
    EXPECT_LE(got.y, 26);
  }
}

TEST(WindowDesign, AWindowIsKeptOnItsScreen) {
  const ui::Rect screen{1920, 0, 800, 600};
  struct Case {
    ui::Rect window, want;
  };
  const Case cases[] = {
      {{2000, 100, 400, 300}, {2000, 100, 400, 300}},  // already on it
      {{100, 100, 400, 300}, {1920, 100, 400, 300}},   // left of it
      {{2600, 500, 400, 300}, {2320, 300, 400, 300}},  // off its bottom right
      {{2600, 500, 900, 700}, {1920, 0, 900, 700}},    // larger: its top left on the screen
  };
  for (const Case& c : cases) EXPECT_EQ(ui::KeepOnScreen(c.window, screen), c.want);
}

TEST(WindowDesign, TheButtonsWidenAlikeWithTheRow) {
  const ui::CharSize design{6, 13};
  const auto at_design = ui::ButtonRowButtons(584, design);
  ASSERT_EQ(at_design.size(), 4u);
  EXPECT_EQ(at_design[0].rect, (ui::Rect{5, 7, 140, 25}));
  EXPECT_EQ(at_design[3].rect, (ui::Rect{439, 7, 140, 25}));
  const auto wide = ui::ButtonRowButtons(584 + 101, design);
  EXPECT_EQ(wide[0].rect.left, 5);
  EXPECT_EQ(wide[3].rect.Right(), 579 + 101);
  int total = 0;
  for (size_t i = 0; i < wide.size(); ++i) {
    total += wide[i].rect.width - 140;
    EXPECT_EQ(std::string(wide[i].name), at_design[i].name);
    if (i > 0) {
      EXPECT_EQ(wide[i].rect.left - wide[i - 1].rect.Right(),
                at_design[i].rect.left - at_design[i - 1].rect.Right());
    }
  }
  EXPECT_EQ(total, 101);
}

}  // namespace
}  // namespace qm::test
