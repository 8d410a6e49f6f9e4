#include "ui/qt/qt_desktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "platform/text.h"

namespace qm::ui::qt {

using platform::MsgButtons;
using platform::MsgIcon;
using platform::MsgResult;

namespace {

QMessageBox::StandardButton ToQt(MsgResult r) {
  switch (r) {
    case MsgResult::Ok:
      return QMessageBox::Ok;
    case MsgResult::Yes:
      return QMessageBox::Yes;
    case MsgResult::No:
      return QMessageBox::No;
    case MsgResult::Cancel:
      return QMessageBox::Cancel;
  }
  return QMessageBox::NoButton;
}

// Qt hands a balloon to the desktop's notification server when a status-notifier host runs;
// such a server may render the body's markup, where a server's "<a href=...>" in a client
// line would become a link. The balloon Qt draws itself shows plain text.
bool BalloonsReadMarkup() {
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  return bus && bus->isServiceRegistered(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

}  // namespace

QWidget* QtDesktop::VisibleWindow() const {
  return window_ && window_->isVisible() ? window_.data() : nullptr;
}

MsgResult QtDesktop::MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                                MsgButtons buttons, MsgResult default_button) {
  QMessageBox box(VisibleWindow());
  box.setObjectName("MessageBox");
  box.setWindowTitle(QString::fromStdString(caption));
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  box.setIcon(icon == MsgIcon::Error          ? QMessageBox::Critical
              : icon == MsgIcon::Confirmation ? QMessageBox::Question
                                              : QMessageBox::NoIcon);
  QMessageBox::StandardButtons set = QMessageBox::Ok;
  QMessageBox::StandardButton escape = QMessageBox::Ok;
  if (buttons == MsgButtons::YesNo) {
    set = QMessageBox::Yes | QMessageBox::No;
    escape = QMessageBox::No;
  } else if (buttons == MsgButtons::YesNoCancel) {
    set = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    escape = QMessageBox::Cancel;
  }
  box.setStandardButtons(set);
  box.setEscapeButton(escape);
  if (set.testFlag(ToQt(default_button))) box.setDefaultButton(ToQt(default_button));
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  switch (clicked ? box.standardButton(clicked) : escape) {
    case QMessageBox::Yes:
      return MsgResult::Yes;
    case QMessageBox::No:
      return MsgResult::No;
    case QMessageBox::Ok:
      return MsgResult::Ok;
    default:
      return MsgResult::Cancel;
  }
}

bool QtDesktop::InputPrompt(const std::string& mask, const std::string& caption,
                            const std::string& prompt, std::string& value) {
  InputPromptDialog dialog(mask, caption, prompt, value, messages_ ? (*messages_)[6] : "OK",
                           messages_ ? (*messages_)[7] : "Cancel", VisibleWindow(),
                           prompt_char_size_);
  if (dialog.exec() != QDialog::Accepted) return false;
  value = dialog.Value();
  return true;
}

bool QtDesktop::BalloonsSupported() {
  return tray_ && QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
}

void QtDesktop::ShowBalloon(const std::string& title, const std::string& text) {
  if (!tray_) return;
  const std::string body = BalloonsReadMarkup() ? platform::EscapeMarkup(text) : text;
  tray_->showMessage(QString::fromStdString(title), QString::fromStdString(body));
}

void QtDesktop::OpenWebAddress(const std::string& address) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

void QtDesktop::BringToFront() {
  QWidget* w = VisibleWindow();
  if (!w) return;
  if (w->isMinimized()) w->showNormal();
  w->raise();
  w->activateWindow();
}

}  // namespace qm::ui::qt
