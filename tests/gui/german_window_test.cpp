// The window, its boxes and Qt's own words with the shipped German file chosen: no English
// left, other than names (Quillmarsh, plink, PuTTY, addresses).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTabWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gui/gui_support.h"
#include "platform/dispatcher.h"
#include "support/fakes.h"
#include "support/language_files.h"
#include "ui/form.h"
#include "ui/qt/qt_desktop.h"
#include "ui/qt/qt_language.h"
#include "ui/qt/window_view.h"

namespace qm::test {
namespace {

// Builds the complete form and its Qt view over a temporary directory that selects the German
// language file, then searches the shown texts for English words. The members are initialized in
// the order they are declared, and the tests depend on it: the files must be in the directory
// before the form is built on it, and the form must exist before the language object and the view
// that refer to it. The constructor body then connects the desktop to the form's messages and to
// the view, runs FormCreate and shows the window. Tests that open a box arrange its answer
// beforehand with ReadBoxAndAnswer.
struct GermanWindow {
  FakeClock clock;
  platform::LoopDispatcher dispatcher{clock};
  ui::qt::QtDesktop desktop;
  FakeLauncher launcher{&clock};
  TempDir dir;
  // The value is not used. The member is there so that its initializer writes the files between
  // the construction of dir and that of form.
  bool chosen = Choose(dir);
  ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path()}};
  ui::qt::QtLanguage qt_language{form};
  ui::qt::WindowView view{form, [](const QPoint&) {}, nullptr, ui::qt::CharSize{6, 13}};

  // Writes the shipped German file, the ini file that names it, and settings with ConfirmClose=1,
  // under which the exit question test runs.
  static bool Choose(TempDir& d) {
    d.Write("deutsch.lng", FileBytes(ShippedLanguagePath("deutsch.lng")));
    d.Write("quillmarsh_lng.ini", "[Language]\nLanguage=deutsch.lng\n");
    d.Write("quillmarsh.ini", "[Connection]\nHost=srv\nUsername=usr\nConfirmClose=1\n");
    return true;
  }
  GermanWindow() {
    desktop.SetMessages(&form.messages());
    desktop.SetWindow(&view);
    form.FormCreate({});
    form.Show1Click();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
};

// Each text a widget shows: label, button and tab texts, tooltips.
std::vector<std::pair<std::string, std::string>> ShownTexts(QWidget& root) {
  std::vector<std::pair<std::string, std::string>> out;
  // Keys are the object name plus a suffix, such as "Label3" or "Label3 tooltip", so a tooltip
  // can't be mistaken for the widget's own text. Empty texts are dropped.
  auto add = [&out](const QObject* w, const QString& what, const QString& text) {
    if (!text.isEmpty())
      out.push_back({(w->objectName() + what).toStdString(), text.toStdString()});
  };
  for (QWidget* w : root.findChildren<QWidget*>()) {
    if (auto* l = qobject_cast<QLabel*>(w)) add(w, "", l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) add(w, "", b->text());
    if (auto* t = qobject_cast<QTabWidget*>(w))
      for (int i = 0; i < t->count(); ++i) add(w, " tab", t->tabText(i));
    add(w, " tooltip", w->toolTip());
  }
  // findChildren returns descendants without the root itself, so the window title is added
  // separately.
  add(&root, " title", root.windowTitle());
  return out;
}

TEST(GermanWindow, EveryLabelButtonTabAndTooltipIsGerman) {
  GermanWindow g;
  // Stops here if the language was not loaded, instead of reporting an error for every text below.
  ASSERT_EQ(g.form.state().LanguageLocale, "de");
  const auto texts = ShownTexts(g.view);
  // Guards against an empty or nearly empty list, with which the loop would pass without checking
  // much.
  ASSERT_GT(texts.size(), 40u);
  for (const auto& [where, text] : texts)
    EXPECT_EQ(EnglishWordIn(text), "") << where << ": \"" << text << "\"";
  // Spot checks of texts that were English before they came from the table.
  auto text_of = [&](const char* name) {
    // An unknown name gives an empty string, so a renamed widget fails the checks below.
    for (const auto& [where, text] : texts)
      if (where == name) return text;
    return std::string();
  };
  EXPECT_EQ(text_of("KeepInKeyring"), "Passwort im Schlüsselbund");
  EXPECT_EQ(text_of("LocalLabel"), "Lokal: 0");
  EXPECT_NE(text_of("Label3").find("(64-Bit-Build)"), std::string::npos) << text_of("Label3");
}

TEST(GermanWindow, TheTextFieldsMenuIsQtsGerman) {
  GermanWindow g;
  auto* field = g.view.findChild<QLineEdit*>("SSHServer");
  ASSERT_TRUE(field);
  // The caller owns the menu that createStandardContextMenu returns.
  std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
  std::vector<std::string> items;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) items.push_back(a->text().toStdString());
  // Without this, a menu with no items would pass the search for English words.
  ASSERT_GE(items.size(), 5u);
  for (const std::string& item : items) EXPECT_EQ(EnglishWordIn(item), "") << item;
  // Each item reads "text<TAB>shortcut".
  EXPECT_NE(std::find_if(items.begin(), items.end(),
                         [](const std::string& i) { return i.rfind("&Kopieren", 0) == 0; }),
            items.end())
      << testing::PrintToString(items);
}

// The box's title, text and buttons, read while it is open; then `answer` is clicked.
struct OpenBox {
  std::string title, text;
  std::vector<std::string> buttons;
};

// Returns at once; the reading happens later, inside the box's event loop, so `seen` must outlive
// the box. `answer` must be one of the box's buttons, since button() gives null for others. The
// texts are copied before the click, which ends the box.
void ReadBoxAndAnswer(OpenBox& seen, QMessageBox::StandardButton answer) {
  WhenModal([&seen, answer](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_TRUE(box);
    seen.title = box->windowTitle().toStdString();
    seen.text = box->text().toStdString();
    for (QAbstractButton* b : box->buttons()) seen.buttons.push_back(b->text().toStdString());
    box->button(answer)->click();
  });
}

TEST(GermanWindow, TheExitQuestionAsksInGermanWithGermanButtons) {
  GermanWindow g;
  OpenBox seen;
  ReadBoxAndAnswer(seen, QMessageBox::No);
  // Blocks until the callback has clicked No, so `seen` is filled by the next line.
  g.form.controls()["Exit1"].Click();
  EXPECT_EQ(seen.text, "Quillmarsh beenden?");
  // The order of buttons in a message box depends on the platform's style, so they are sorted
  // before comparing.
  std::sort(seen.buttons.begin(), seen.buttons.end());
  EXPECT_EQ(seen.buttons, (std::vector<std::string>{"&Ja", "&Nein"}));
  EXPECT_FALSE(g.form.Closing());
}

TEST(GermanWindow, AThreeButtonQuestionHasGermanButtons) {
  GermanWindow g;
  OpenBox seen;
  ReadBoxAndAnswer(seen, QMessageBox::Cancel);
  EXPECT_EQ(g.desktop.MessageBox("?", "Quillmarsh", platform::MsgIcon::None,
                                 platform::MsgButtons::YesNoCancel),
            platform::MsgResult::Cancel);
  std::sort(seen.buttons.begin(), seen.buttons.end());
  // "&" sorts before letters, which puts "Abbrechen" last.
  EXPECT_EQ(seen.buttons, (std::vector<std::string>{"&Ja", "&Nein", "Abbrechen"}));
}

TEST(QtLanguage, FollowsTheLocaleOfEachFileAndFallsBackToQtsEnglish) {
  GermanWindow g;
  // Looks the text up anew on each call, so it shows the effect of the latest Apply.
  auto copy = [] { return QCoreApplication::translate("QLineEdit", "&Copy").toStdString(); };
  EXPECT_EQ(copy(), "&Kopieren");
  EXPECT_TRUE(g.qt_language.Apply("de_AT"));  // the region falls back to the language
  EXPECT_EQ(copy(), "&Kopieren");
  // A locale without a translation must also take the previous one away; otherwise "&Kopieren"
  // would still be found here.
  EXPECT_FALSE(g.qt_language.Apply("xx"));
  EXPECT_EQ(copy(), "&Copy");
  EXPECT_FALSE(g.qt_language.Apply(""));
  EXPECT_EQ(copy(), "&Copy");
}

}  // namespace
}  // namespace qm::test
