// The one-line input dialog: its layout in dialog units and how it answers.
#include "ui/qt/input_prompt.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "gui/gui_support.h"
#include "ui/qt/qt_desktop.h"

namespace qm::test {
namespace {

using ui::qt::CharSize;
using ui::qt::InputPromptDialog;
using ui::qt::QtDesktop;

// Checks the input dialog from its arithmetic up to its use through QtDesktop: rounding, the
// layout computed from a character size, the geometry of the real dialog, and then its answers,
// focus, selection, length limit and masking. InputPrompt blocks until the dialog closes, so
// WhenModal is armed first and its callback operates the dialog from within. The callback casts
// the modal widget to InputPromptDialog without a check, which relies on no other modal dialog
// being open. Tests of size alone construct the dialog directly and don't show it.
TEST(InputPrompt, MulDivRoundsHalvesAwayFromZero) {
  struct Case {
    // 13 * 6 / 4 is 19.5 and gives 20, and -19.5 gives -20. The sign may come from any operand: 7
    // * 1 / -2 is -3.5 and gives -4. Below a half it rounds down, as 5 * 13 / 8 = 8.125 gives 8.
    int a, b, c, want;
  } cases[] = {{13, 6, 4, 20},  {-13, 6, 4, -20}, {13, -6, 4, -20}, {5, 13, 8, 8},
               {14, 13, 8, 23}, {31, 13, 8, 50},  {53, 13, 8, 86},  {1, 1, 2, 1},
               {1, 1, 3, 0},    {2, 1, 3, 1},     {7, 1, -2, -4},   {0, 9, 4, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(ui::qt::MulDiv(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
}

TEST(InputPrompt, LayoutForSixByThirteen) {
  // A dialog unit is a quarter of the character width across and an eighth of its height down. So
  // 190 by 53 units make 190 * 6 / 4 = 285 by 53 * 13 / 8 = 86.125, rounded to 86 pixels.
  const ui::qt::PromptLayout l = ui::qt::LayOutPrompt({6, 13});
  EXPECT_EQ(l.client, QSize(285, 86));
  EXPECT_EQ(l.label, QPoint(20, 8));
  EXPECT_EQ(l.edit_left, 20);
  EXPECT_EQ(l.edit_top, 24);
  EXPECT_EQ(l.edit_width, 246);
  // In units this is 38, 31, 50, 14: 38 * 6 / 4 = 57, 31 * 13 / 8 = 50.375 gives 50, 50 * 6 / 4 =
  // 75, and 14 * 13 / 8 = 22.75 gives 23.
  EXPECT_EQ(l.ok, QRect(57, 50, 75, 23));
  EXPECT_EQ(l.cancel, QRect(153, 50, 75, 23));
}

// The dialog that QtDesktop shows, with X = 6 and Y = 13.
TEST(InputPrompt, DialogGeometryForSixByThirteen) {
  QtDesktop desktop;
  // A fixed character size makes the pixel numbers below independent of the installed fonts.
  desktop.SetPromptCharSize(CharSize{6, 13});
  QSize client;
  QRect ok, cancel, edit, label;
  bool ok_default = false;
  WhenModal([&](QWidget* w) {
    auto* d = static_cast<InputPromptDialog*>(w);
    // size() leaves out the window frame, so it can be compared with the layout's client size.
    client = d->size();
    ok = d->OkButton()->geometry();
    cancel = d->CancelButton()->geometry();
    edit = d->Edit()->geometry();
    label = d->Label()->geometry();
    ok_default = d->OkButton()->isDefault() && !d->CancelButton()->isDefault();
    d->reject();
  });
  std::string value = "x";
  EXPECT_FALSE(desktop.InputPrompt("", "Quillmarsh - Create Profile", "Name for Profile", value));
  EXPECT_EQ(client, QSize(285, 86));
  EXPECT_EQ(ok, QRect(57, 50, 75, 23));
  EXPECT_EQ(cancel, QRect(153, 50, 75, 23));
  EXPECT_EQ(edit.topLeft(), QPoint(20, 24));
  EXPECT_EQ(edit.width(), 246);
  EXPECT_EQ(label.topLeft(), QPoint(20, 8));
  EXPECT_TRUE(ok_default);
}

TEST(InputPrompt, ALongPromptWidensTheDialogInsteadOfBeingCut) {
  const std::string prompt =
      "Enter password for administrator@bastion.eu-central.internal.example.com";
  InputPromptDialog d("*", "Quillmarsh - Password Needed", prompt, "", "OK", "Cancel", nullptr,
                      CharSize{6, 13});
  const QRect label = d.Label()->geometry();
  EXPECT_EQ(label.left(), 20);
  // Proves that this prompt really outgrows the standard width of 285. QRect::right() is left +
  // width - 1, hence the + 1; the 20 is the left margin repeated on the right.
  EXPECT_GT(label.right() + 1 + 20, 285);
  EXPECT_EQ(d.width(), label.right() + 1 + 20);
  EXPECT_EQ(d.height(), 86);
  // The buttons keep their standard place, and are not centred anew in the wider dialog.
  EXPECT_EQ(d.OkButton()->geometry(), QRect(57, 50, 75, 23));
}

TEST(InputPrompt, DialogUnitsComeFromTheFont) {
  QFont big;
  big.setPointSize(20);
  QFont small;
  small.setPointSize(8);
  QApplication::setFont(big);
  InputPromptDialog large("", "c", "p", "", "OK", "Cancel");
  QApplication::setFont(small);
  InputPromptDialog little("", "c", "p", "", "OK", "Cancel");
  // The font belongs to the whole application, so the default is put back for the tests that
  // follow.
  QApplication::setFont(QFont());
  const CharSize xy = ui::qt::AverageCharSize(large.fontMetrics());
  // The expected size comes from the dialog's own font metrics, not from fixed pixels, because
  // fonts differ between machines.
  EXPECT_EQ(large.size(), ui::qt::LayOutPrompt(xy).client);
  EXPECT_GT(large.width(), little.width());
  EXPECT_GT(large.OkButton()->height(), little.OkButton()->height());
}

// What the user does in the dialog, and what InputPrompt returns for it.
struct AnswerCase {
  const char* name;
  std::function<void(InputPromptDialog*)> act;
  bool want_result;
  // InputPrompt writes to the caller's string only on confirmation, so the rows that cancel expect
  // "before" although "typed" was entered.
  std::string want_value;
};

TEST(InputPrompt, Answers) {
  const std::string initial = "before";
  const AnswerCase cases[] = {
      {"Enter confirms like OK",
       [](InputPromptDialog* d) {
         // The initial text is selected, so typing replaces it: the result is "typed", not
         // "beforetyped".
         QTest::keyClicks(d->Edit(), "typed");
         QTest::keyClick(d->Edit(), Qt::Key_Return);
       },
       true, "typed"},
      {"OK button", [](InputPromptDialog* d) { d->OkButton()->click(); }, true, "before"},
      {"OK with an emptied field",
       [](InputPromptDialog* d) {
         // An empty answer still counts as confirmed. The result, not the text, tells it from a
         // cancelled dialog.
         d->Edit()->clear();
         d->OkButton()->click();
       },
       true, ""},
      {"Escape",
       [](InputPromptDialog* d) {
         QTest::keyClicks(d->Edit(), "typed");
         QTest::keyClick(d->Edit(), Qt::Key_Escape);
       },
       false, "before"},
      {"Cancel button",
       [](InputPromptDialog* d) {
         QTest::keyClicks(d->Edit(), "typed");
         d->CancelButton()->click();
       },
       false, "before"},
      {"window closed", [](InputPromptDialog* d) { d->close(); }, false, "before"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    QtDesktop desktop;
    WhenModal([&](QWidget* w) { c.act(static_cast<InputPromptDialog*>(w)); });
    std::string value = initial;
    EXPECT_EQ(desktop.InputPrompt("", "caption", "prompt", value), c.want_result);
    EXPECT_EQ(value, c.want_value);
  }
}

// Asked while the main window is hidden and another window has the keyboard: the prompt comes
// to the front with the keyboard in its field.
TEST(InputPrompt, ComesToTheFrontWithTheKeyboardWhileTheWindowIsHidden) {
  QWidget main_window, other;
  other.setObjectName("other");
  other.show();
  other.activateWindow();
  // The other window must really be active first, or the prompt would have nothing to take the
  // keyboard from.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  QtDesktop desktop;
  desktop.SetWindow(&main_window);  // hidden
  QString active, focus;
  WhenModal([&](QWidget* w) {
    // Once the dialog's own event loop has run a while.
    QTimer::singleShot(100, w, [&, w] {
      QWidget* now_active = QApplication::activeWindow();
      QWidget* now_focus = QApplication::focusWidget();
      active = now_active ? now_active->objectName() : QString();
      focus = now_focus ? now_focus->objectName() : QString();
      // Types into whatever has the focus instead of into Edit(), so "secret" arrives in value
      // only if the field had the keyboard.
      if (now_focus) QTest::keyClicks(now_focus, "secret");
      static_cast<InputPromptDialog*>(w)->OkButton()->click();
    });
  });
  std::string value;
  EXPECT_TRUE(desktop.InputPrompt("*", "Quillmarsh - Password Needed", "Enter password", value));
  EXPECT_EQ(active, "InputPrompt");
  EXPECT_EQ(focus, "InputPromptEdit");
  EXPECT_EQ(value, "secret");
}

TEST(InputPrompt, InitialTextIsSelectedSoTypingReplacesIt) {
  QtDesktop desktop;
  std::string selected;
  WhenModal([&](QWidget* w) {
    auto* d = static_cast<InputPromptDialog*>(w);
    // Read before typing, which replaces the selection.
    selected = d->Edit()->selectedText().toStdString();
    QTest::keyClicks(d->Edit(), "new");
    d->OkButton()->click();
  });
  std::string value = "old text";
  EXPECT_TRUE(desktop.InputPrompt("", "caption", "prompt", value));
  EXPECT_EQ(selected, "old text");
  EXPECT_EQ(value, "new");
}

TEST(InputPrompt, AcceptsAtMost255Characters) {
  QtDesktop desktop;
  WhenModal([&](QWidget* w) {
    auto* d = static_cast<InputPromptDialog*>(w);
    // Of the 300 characters typed, the field keeps the first 255 and ignores the rest; the dialog
    // can still be confirmed.
    QTest::keyClicks(d->Edit(), QString(300, QChar('k')));
    d->OkButton()->click();
  });
  std::string value;
  EXPECT_TRUE(desktop.InputPrompt("*", "caption", "prompt", value));
  EXPECT_EQ(value, std::string(255, 'k'));
}

TEST(InputPrompt, MaskShowsOneMaskCharacterPerTypedCharacter) {
  struct Case {
    std::string mask;
    QString shown;
  } cases[] = {{"*", "*****"}, {"#x", "#####"}, {"", "s3crt"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    QtDesktop desktop;
    QString shown;
    WhenModal([&](QWidget* w) {
      auto* d = static_cast<InputPromptDialog*>(w);
      QTest::keyClicks(d->Edit(), "s3crt");
      // displayText() is what the screen shows, with the mask applied; the value returned below
      // must be the unmasked text.
      shown = d->Edit()->displayText();
      d->OkButton()->click();
    });
    std::string value;
    EXPECT_TRUE(desktop.InputPrompt(c.mask, "caption", "prompt", value));
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(value, "s3crt");
  }
}

}  // namespace
}  // namespace qm::test
