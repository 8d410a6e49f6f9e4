// The shipped language files: English is offered beside the translations, and picking it after
// another language gives back the window's own English texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/text.h"
#include "settings/language.h"
#include "settings/message_table.h"
#include "support/harness.h"
#include "ui/main_window.h"

namespace qm::test {
namespace {

void Pick(Harness& h, const std::string& language) {
  h.form.ComboBox1DropDown();
  auto& items = h["ComboBox1"].items;
  const auto at = std::find(items.begin(), items.end(), language);
  ASSERT_NE(at, items.end()) << language;
  h["ComboBox1"].item_index = static_cast<int>(at - items.begin());
  h.form.ComboBox1Change();
  h.form.ComboBox1CloseUp();
}

TEST(ShippedLanguages, EnglishIsOfferedAndGivesBackTheBuiltInTexts) {
  Harness h;
  h.form.state().DataDirs = {std::string(QM_SOURCE_DIR) + "/lang/"};
  h.form.ComboBox1DropDown();
  const auto& items = h["ComboBox1"].items;
  EXPECT_NE(std::find(items.begin(), items.end(), "English"), items.end());
  EXPECT_NE(std::find(items.begin(), items.end(), "Deutsch"), items.end());

  platform::Controls design;
  ui::CreateMainWindowControls(design);
  settings::MessageTable built_in;
  built_in.SetBuiltIn();

  Pick(h, "Deutsch");
  ASSERT_EQ(h.form.messages()[0], "Fehler");
  EXPECT_EQ(h["QuickProbes"].Caption(), "Toten Tunnel binnen Sekunden erkennen");
  Pick(h, "English");
  for (int n = 0; n <= 61; ++n) {
    if (built_in[n].empty())
      EXPECT_FALSE(h.form.messages()[n].empty()) << n;  // the About page's texts
    else
      EXPECT_EQ(h.form.messages()[n], built_in[n]) << n;
  }
  // Every caption the German file changes is English again; the tab and label captions that
  // are built from messages follow them.
  for (const char* name :
       {"TabSheet2", "TabSheet5", "Connect", "SaveHide", "Hide", "Cancel", "ServerLabel",
        "ConnectOnStartup", "Notifications", "QuickProbes", "ExeArgs", "Language1", "TunnelLabel",
        "Profiles1", "NewProfile1", "About1", "Exit1"})
    EXPECT_EQ(h[name].Caption(), design[name].Caption()) << name;
  // The window is open while the language is picked: the item offers to hide it.
  ASSERT_TRUE(h["Form1"].Visible());
  EXPECT_EQ(h["Show1"].Caption(), "Hide");
  EXPECT_EQ(h["TabSheet6"].Caption(), "About Quillmarsh");
  EXPECT_EQ(h["Label2"].Caption(), "Maintains persistent SSH tunnels");
}

// The numbered lines of a shipped file, as the loader reads them.
std::map<int, std::string> Numbered(const std::string& file) {
  std::map<int, std::string> out;
  const auto bytes = platform::ReadFile(std::string(QM_SOURCE_DIR) + "/lang/" + file);
  EXPECT_TRUE(bytes) << file;
  if (!bytes) return out;
  for (const std::u16string& line : settings::ReadLanguageLines(*bytes)) {
    const size_t eq = line.find(u'=');
    if (eq == std::u16string::npos) continue;
    if (auto n = platform::ParseInt(line.substr(0, eq)))
      out[*n] = platform::Utf16ToUtf8(line.substr(eq + 1));
  }
  return out;
}

std::string Placeholders(const std::string& text) {
  std::string out;
  for (char d = '1'; d <= '9'; ++d)
    if (text.find(std::string("%") + d) != std::string::npos) out += d;
  return out;
}

// Every entry the program added to the table is in english.lng as built in, and in
// deutsch.lng translated, with the same values to put in.
TEST(ShippedLanguages, EveryAddedEntryIsListedAndTranslated) {
  settings::MessageTable built_in;
  built_in.SetBuiltIn();
  const auto english = Numbered("english.lng");
  const auto german = Numbered("deutsch.lng");
  int added = 0;
  for (int n = settings::MessageTable::kOriginalSize; n < settings::MessageTable::kSize; ++n) {
    if (!settings::MessageTable::InUse(n)) continue;
    ++added;
    SCOPED_TRACE(n);
    ASSERT_TRUE(english.count(n));
    EXPECT_EQ(english.at(n), built_in[n]);
    ASSERT_TRUE(german.count(n));
    EXPECT_FALSE(german.at(n).empty());
    EXPECT_EQ(Placeholders(german.at(n)), Placeholders(built_in[n])) << german.at(n);
  }
  EXPECT_GT(added, 0);
}

}  // namespace
}  // namespace qm::test
