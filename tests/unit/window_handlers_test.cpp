// The window's own handlers on the whole program: the characters a numeric field takes, the
// range check with its error box and reset value when the focus leaves a field, the Readme
// tab, the Tunnels panel width and the two links.
#include "ui/window_handlers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/carried_texts.h"
#include "support/harness.h"

namespace qm::test {
namespace {

using platform::MsgButtons;
using platform::MsgIcon;

struct KeyCase {
  char32_t key;
  bool passes;
};

TEST(NumbersOnly, LetsThroughDigitsAndBackspaceOnly) {
  const KeyCase cases[] = {
      {U'0', true},    {U'5', true},  {U'9', true},  {8, true},       {U'a', false},
      {U'Z', false},   {U' ', false}, {U'-', false}, {U'+', false},   {U'.', false},
      {U'/', false},   {U':', false}, {9, false},    {13, false},     {27, false},
      {127, false},    {3, false},    {22, false},   {0x0663, false},  // Arabic-Indic three
      {0xFF11, false},                                                 // full-width one
  };
  for (const KeyCase& c : cases) {
    char32_t key = c.key;
    ui::NumbersOnly(key);
    EXPECT_EQ(key, c.passes ? c.key : 0) << "key " << static_cast<uint32_t>(c.key);
  }
}

TEST(NumericFields, AreTheFourNamedFieldsInAnyCase) {
  for (const char* name : {"SSHPort", "RetryDelay", "SocksPort", "PingPort", "sshport"})
    EXPECT_TRUE(ui::IsNumericField(name)) << name;
  for (const char* name : {"SSHServer", "Username", "DecPass", "plinkargs", "PortLabel", ""})
    EXPECT_FALSE(ui::IsNumericField(name)) << name;
}

// Focus moves as a view reports it: Form1's Text names the focused control.
void Focus(Harness& h, const std::string& name) {
  h["Form1"].SetText(name);
}

// One blank before each number, although the table's texts end in one.
std::string RangeBox(int max, const std::string& reset) {
  return "Value can not be blank and must be between 1 and " + std::to_string(max) +
         "\r\nResetting to default of " + reset;
}
// Digits beyond the maximum: a message of their own, not the empty field's.
std::string TooLargeBox(const std::string& text, int max, const std::string& reset) {
  return text + " is too large: the largest value is " + std::to_string(max) +
         "\r\nResetting to default of " + reset;
}

struct RangeCase {
  const char* field;
  const char* text;
  bool refused;
  int max;
  const char* reset;
  bool too_large = false;
};

TEST(CheckRange, RefusesValuesOutsideOneToTheMaximumAndResets) {
  const RangeCase cases[] = {
      {"SSHPort", "", true, 65535, "22"},
      {"SSHPort", "1", false, 65535, "22"},
      {"SSHPort", "65535", false, 65535, "22"},
      {"SSHPort", "0", true, 65535, "22"},
      {"SSHPort", "65536", true, 65535, "22", true},
      {"SSHPort", "22a", true, 65535, "22"},  // pasted past the key filter
      {"SSHPort", "-22", true, 65535, "22"},
      {"SSHPort", "99999999999999999999999", true, 65535, "22", true},
      {"SSHPort", "000", true, 65535, "22"},
      {"RetryDelay", "86400", false, 86400, "10"},
      {"RetryDelay", "86401", true, 86400, "10", true},
      {"RetryDelay", "", true, 86400, "10"},
      {"SocksPort", "0", true, 65535, "7070"},
      {"SocksPort", "1080", false, 65535, "7070"},
      // The ping port shares the SOCKS port's entry handler: 7070, not its default 64000.
      {"PingPort", "", true, 65535, "7070"},
      {"PingPort", "70000", true, 65535, "7070", true},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " \"" + c.text + "\"");
    Harness h;
    auto& field = h[c.field];
    Focus(h, c.field);
    field.SetText(c.text);
    Focus(h, "Username");
    if (!c.refused) {
      EXPECT_TRUE(h.desktop.boxes.empty());
      EXPECT_EQ(field.Text(), c.text);
      EXPECT_EQ(h["Form1"].Text(), "Username");
      continue;
    }
    ASSERT_EQ(h.desktop.boxes.size(), 1u);
    EXPECT_EQ(h.desktop.boxes[0].text,
              c.too_large ? TooLargeBox(c.text, c.max, c.reset) : RangeBox(c.max, c.reset));
    EXPECT_EQ(h.desktop.boxes[0].icon, MsgIcon::Error);
    EXPECT_EQ(h.desktop.boxes[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(field.Text(), c.reset);
    EXPECT_EQ(h["Form1"].Text(), c.field);  // the focus is back in the field
  }
}

TEST(CheckRange, TheFocusComingBackEntersTheFieldAgainWithoutASecondBox) {
  Harness h;
  Focus(h, "SSHPort");
  h["SSHPort"].SetText("");
  // Straight from one numeric field towards another: the first one's check wins and the
  // second is never entered.
  Focus(h, "PingPort");
  ASSERT_EQ(h.desktop.boxes.size(), 1u);
  EXPECT_EQ(h.desktop.boxes[0].text, RangeBox(65535, "22"));
  EXPECT_EQ(h["Form1"].Text(), "SSHPort");
  EXPECT_EQ(h["SSHPort"].Text(), "22");
  // Leaving now passes, and the next field's own reset value applies there.
  Focus(h, "PingPort");
  EXPECT_EQ(h.desktop.boxes.size(), 1u);
  h["PingPort"].SetText("0");
  Focus(h, "SSHServer");
  ASSERT_EQ(h.desktop.boxes.size(), 2u);
  EXPECT_EQ(h.desktop.boxes[1].text, RangeBox(65535, "7070"));
  EXPECT_EQ(h["PingPort"].Text(), "7070");
  EXPECT_EQ(h["Form1"].Text(), "PingPort");
}

TEST(CheckRange, ReadsTheTableTextsWhenItBuildsTheBox) {
  Harness h;
  h.form.messages().Set(45, "Zwischen 1 und ");
  h.form.messages().Set(46, "Zurueck auf ");
  Focus(h, "RetryDelay");
  h["RetryDelay"].SetText("0");
  Focus(h, "");
  ASSERT_EQ(h.desktop.boxes.size(), 1u);
  EXPECT_EQ(h.desktop.boxes[0].text, "Zwischen 1 und 86400\r\nZurueck auf 10");
  EXPECT_EQ(h["RetryDelay"].Text(), "10");
  // Without the trailing blank one is put in; the value too large reads its own entry.
  h.form.messages().Set(45, "Zwischen 1 und");
  h.form.messages().Set(141, "%2 ist das Hoechste, nicht %1");
  for (const char* text : {"", "90000"}) {
    Focus(h, "RetryDelay");
    h["RetryDelay"].SetText(text);
    Focus(h, "");
  }
  ASSERT_EQ(h.desktop.boxes.size(), 3u);
  EXPECT_EQ(h.desktop.boxes[1].text, "Zwischen 1 und 86400\r\nZurueck auf 10");
  EXPECT_EQ(h.desktop.boxes[2].text, "86400 ist das Hoechste, nicht 90000\r\nZurueck auf 10");
}

TEST(CheckRange, LeavingOtherControlsChecksNothing) {
  Harness h;
  h["SSHPort"].SetText("");  // never focused: nothing to check when others change focus
  for (const char* name : {"SSHServer", "Username", "DecPass", "plinkargs", "ComboBox1", ""})
    Focus(h, name);
  EXPECT_TRUE(h.desktop.boxes.empty());
  EXPECT_EQ(h["SSHPort"].Text(), "");
}

TEST(PageControl1Change, ReadmeTabReadsTheFileAnewOtherTabsEmptyIt) {
  Harness h;
  auto select = [&h](int page) {
    h["PageControl1"].SetTag(page);
    h["PageControl1"].Click();
  };
  select(4);
  EXPECT_EQ(h["readmemo"].Lines(), std::vector<std::string>{"Unable to load readme.txt"});
  h.dir.Write("readme.txt", "Quillmarsh\r\n\r\nKeeps tunnels open.\r\n");
  select(4);
  EXPECT_EQ(h["readmemo"].Lines(),
            (std::vector<std::string>{"Quillmarsh", "", "Keeps tunnels open."}));
  for (int page : {0, 1, 2, 3, 5}) {
    select(4);
    ASSERT_FALSE(h["readmemo"].Lines().empty());
    select(page);
    EXPECT_TRUE(h["readmemo"].Lines().empty()) << "page " << page;
  }
}

TEST(PageControl1Change, TheStatusTabAsksForTheNewestStatusLine) {
  Harness h;
  int scrolls = 0;
  h["StatusMemo"].Subscribe([&scrolls](platform::Control&, platform::Change what) {
    if (what == platform::Change::ScrollToEnd) ++scrolls;
  });
  for (int page : {1, 2, 3, 4, 5, 0}) {
    SCOPED_TRACE(page);
    scrolls = 0;
    h["PageControl1"].SetTag(page);
    h["PageControl1"].Click();
    EXPECT_EQ(scrolls, page == 0 ? 1 : 0);
  }
}

TEST(PageControl1Change, ByteOrderMarksSelectTheEncoding) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF"
       "gr\xC3\xBC\xC3\x9F"
       "e\n",
       {"gr\xC3\xBC\xC3\x9F"
        "e"}},
      {std::string("\xFF\xFE"
                   "a\0\xFC\0\r\0\n\0b\0",
                   12),
       {"a\xC3\xBC", "b"}},
      {std::string("\xFE\xFF\0a\0\xFC\0\n\0b", 10), {"a\xC3\xBC", "b"}},
      {"plain\xC3\xA9\n", {"plain\xC3\xA9"}},  // no mark, valid UTF-8
      {"caf\xE9\n", {"caf\xC3\xA9"}},          // no mark, not UTF-8: one byte per character
  };
  for (const Case& c : cases) {
    Harness h;
    h.dir.Write("readme.txt", c.bytes);
    h["PageControl1"].SetTag(4);
    h["PageControl1"].Click();
    EXPECT_EQ(h["readmemo"].Lines(), c.lines);
  }
}

TEST(TabSheet3Resize, LeftPanelIsHalfThePageLessFourRoundedDown) {
  const std::pair<int, int> cases[] = {{572, 284}, {573, 284}, {574, 285}, {1000, 498}, {5, 0}};
  for (auto [width, panel] : cases) EXPECT_EQ(ui::TabSheet3Resize(width), panel) << width;
}

TEST(Links, OpenTheirAddressAndPauseHalfASecond) {
  Harness h;
  EXPECT_TRUE(ui::IsLinkLabel("Label4"));
  EXPECT_TRUE(ui::IsLinkLabel("label5"));
  EXPECT_FALSE(ui::IsLinkLabel("Label3"));
  const uint32_t before = h.clock.TickMs();
  h["Label4"].Click();
  ASSERT_EQ(h.desktop.opened.size(), 1u);
  EXPECT_EQ(h.desktop.opened[0], app::kPuttyWebPage);
  EXPECT_EQ(h.clock.TickMs() - before, 500u);
  h["Label5"].Click();
  ASSERT_EQ(h.desktop.opened.size(), 2u);
  // The address the About tab offers in the hint set at start-up.
  const std::string hint = h["Label5"].Hint();
  const std::string prefix = "Click here to visit ";
  ASSERT_EQ(hint.rfind(prefix, 0), 0u);
  EXPECT_EQ(h.desktop.opened[1], hint.substr(prefix.size()));
  EXPECT_EQ(h.desktop.opened[1].rfind("http", 0), 0u);
  EXPECT_EQ(h.clock.TickMs() - before, 1000u);
}

TEST(Controls, ATagChangeNotifiesItsViewsOnce) {
  Harness h;
  int changes = 0;
  h["PageControl1"].Subscribe([&](platform::Control&, platform::Change what) {
    if (what == platform::Change::Other) ++changes;
  });
  h["PageControl1"].SetTag(5);
  h["PageControl1"].SetTag(5);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(h["PageControl1"].Tag(), 5);
}

}  // namespace
}  // namespace qm::test
