// The tray program's message boxes and balloons.
#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "gui/gui_support.h"
#include "ui/qt/qt_desktop.h"

namespace qm::test {
namespace {

using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;
using ui::qt::QtDesktop;

// Opens real message boxes through QtDesktop and compares their look and their answers with a
// table, then covers balloons without a tray and the opening of web addresses. MessageBox blocks
// in the dialog's own event loop, so a test that opens a box calls WhenModal first, and its
// callback presses a key or closes the box from inside that loop. What the callback copied out is
// compared after MessageBox has returned, when the box is gone.
struct BoxCase {
  MsgIcon icon;
  MsgButtons buttons;
  MsgResult default_button;
  QMessageBox::Icon want_icon;
  QMessageBox::StandardButtons want_buttons;
  // Enter follows default_button, while Escape depends on the button set alone: Yes/No with
  // default Yes gives Yes on Enter but No on Escape.
  MsgResult on_enter;
  MsgResult on_escape;
};

TEST(QtDesktop, MessageBoxIconsButtonsAndDefaults) {
  const BoxCase cases[] = {
      {MsgIcon::Error, MsgButtons::Ok, MsgResult::Ok, QMessageBox::Critical, QMessageBox::Ok,
       MsgResult::Ok, MsgResult::Ok},
      {MsgIcon::Confirmation, MsgButtons::YesNo, MsgResult::Yes, QMessageBox::Question,
       QMessageBox::Yes | QMessageBox::No, MsgResult::Yes, MsgResult::No},
      {MsgIcon::Confirmation, MsgButtons::YesNo, MsgResult::No, QMessageBox::Question,
       QMessageBox::Yes | QMessageBox::No, MsgResult::No, MsgResult::No},
      {MsgIcon::None, MsgButtons::YesNoCancel, MsgResult::Yes, QMessageBox::NoIcon,
       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, MsgResult::Yes, MsgResult::Cancel},
      // A changed host key: Enter must not accept it.
      {MsgIcon::None, MsgButtons::YesNoCancel, MsgResult::No, QMessageBox::NoIcon,
       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, MsgResult::No, MsgResult::Cancel},
  };
  for (const BoxCase& c : cases) {
    for (bool enter : {true, false}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(c.buttons)) + (enter ? " enter" : " escape"));
      QtDesktop desktop;
      // No row wants Information, so a callback that did not run shows up as a wrong icon.
      QMessageBox::Icon icon = QMessageBox::Information;
      QMessageBox::StandardButtons buttons;
      QString title, text;
      WhenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        icon = box->icon();
        buttons = box->standardButtons();
        title = box->windowTitle();
        text = box->text();
        QTest::keyClick(box, enter ? Qt::Key_Return : Qt::Key_Escape);
      });
      // The text goes in with a CR LF break and must be shown with a plain LF.
      const MsgResult r = desktop.MessageBox("line one\r\nline two", "Quillmarsh", c.icon,
                                             c.buttons, c.default_button);
      EXPECT_EQ(r, enter ? c.on_enter : c.on_escape);
      EXPECT_EQ(icon, c.want_icon);
      EXPECT_EQ(buttons, c.want_buttons);
      EXPECT_EQ(title, "Quillmarsh");
      EXPECT_EQ(text, "line one\nline two");
    }
  }
}

TEST(QtDesktop, ABoxClosedWithoutAButtonAnswersAsDismissed) {
  // Closing the window presses no button, so the answer must be the refusing one: No for Yes/No,
  // Cancel once there is a Cancel button.
  const std::pair<MsgButtons, MsgResult> cases[] = {{MsgButtons::YesNo, MsgResult::No},
                                                    {MsgButtons::YesNoCancel, MsgResult::Cancel}};
  for (auto [buttons, want] : cases) {
    QtDesktop desktop;
    WhenModal([](QWidget* w) { w->close(); });
    EXPECT_EQ(desktop.MessageBox("?", "Quillmarsh", MsgIcon::Confirmation, buttons), want);
  }
}

TEST(QtDesktop, TheFourArgumentBoxDefaultsToItsFirstButton) {
  QtDesktop desktop;
  WhenModal([](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); });
  EXPECT_EQ(desktop.MessageBox("Close Quillmarsh?", "Quillmarsh", MsgIcon::Confirmation,
                               MsgButtons::YesNo),
            MsgResult::Yes);
}

// Offscreen there is no tray: a fatal error becomes the error box instead of a balloon.
TEST(QtDesktop, NoTrayMeansNoBalloons) {
  QtDesktop desktop;
  QSystemTrayIcon tray;
  // With an icon set, a false answer below can't be blamed on a missing icon.
  desktop.SetTrayIcon(&tray);
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_FALSE(desktop.BalloonsSupported());
}

// Stands in for the desktop's handler of web addresses.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;
 public slots:
  // Has to be a slot, because setUrlHandler finds it by its name at run time.
  void Open(const QUrl& url) { urls.push_back(url); }
};

TEST(QtDesktop, WebAddressesGoToTheDesktopsHandler) {
  QtDesktop desktop;
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("https", &catcher, "Open");
  desktop.OpenWebAddress("https://quillmarsh.org/");
  // The handler is registered for the whole process. It is removed before the ASSERT, which may
  // leave the test early.
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(catcher.urls.size(), 1u);
  EXPECT_EQ(catcher.urls[0], QUrl("https://quillmarsh.org/"));
}

}  // namespace
}  // namespace qm::test

#include "desktop_test.moc"
