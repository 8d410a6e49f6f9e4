/*
 * Puts the program's message boxes, prompts, balloons and links on the desktop through Qt. Boxes
 * and prompts run modally over the main window while it is visible and take their button words
 * from the message table when one is set. A balloon passes through burst_ once, then goes to the
 * notification service over D-Bus, or to the Qt tray icon if that fails. The id the service
 * returns is kept so that a later balloon can replace the earlier one.
 */
#include "ui/qt/qt_desktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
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

// A value outside the enumeration gives NoButton, which MessageBox finds in no set and so ignores
// as a default.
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

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");

// The desktop's notification service runs, or the bus starts it when asked.
bool NotificationServiceAvailable() {
  // interface() is null without a session bus. A running service is looked for first, so the list
  // of activatable names is fetched only when needed.
  QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
  if (!bus) return false;
  if (bus->isServiceRegistered(kNotifications)) return true;
  const QDBusReply<QStringList> activatable = bus->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(kNotifications);
}

}  // namespace

// The QPointer turns null when the window is destroyed. Null here makes a box a top-level window
// without a parent.
QWidget* QtDesktop::VisibleWindow() const {
  return window_ && window_->isVisible() ? window_.data() : nullptr;
}

MsgResult QtDesktop::MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                                MsgButtons buttons, MsgResult default_button) {
  QMessageBox box(VisibleWindow());
  box.setObjectName("MessageBox");
  box.setWindowTitle(QString::fromStdString(caption));
  // Without this Qt guesses the format and would render text that looks like HTML.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  box.setIcon(icon == MsgIcon::Error          ? QMessageBox::Critical
              : icon == MsgIcon::Confirmation ? QMessageBox::Question
                                              : QMessageBox::NoIcon);
  // escape is what closing the box without a button means: Ok for a plain box, No for YesNo,
  // Cancel for YesNoCancel.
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
  // The buttons' words are the program's own, so a language file reaches them too.
  if (messages_) {
    const auto& m = *messages_;
    const std::pair<QMessageBox::StandardButton, int> words[] = {{QMessageBox::Ok, 6},
                                                                 {QMessageBox::Cancel, 7},
                                                                 {QMessageBox::Yes, 165},
                                                                 {QMessageBox::No, 166}};
    // button() is null for a button outside the set, and an empty entry keeps Qt's own word.
    for (const auto& [which, entry] : words)
      if (QAbstractButton* b = box.button(which); b && !m[entry].empty())
        b->setText(QString::fromStdString(m[entry]));
  }
  box.setEscapeButton(escape);
  // A default outside the set is dropped: Yes on a box with Ok alone leaves the choice to Qt.
  if (set.testFlag(ToQt(default_button))) box.setDefaultButton(ToQt(default_button));
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  // Without a clicked button the box was closed some other way, so escape decides.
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
  if (NotificationServiceAvailable()) return true;
  QSystemTrayIcon* tray = tray_ ? tray_() : nullptr;
  return tray && QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
}

void QtDesktop::ShowBalloon(const std::string& title, const std::string& text) {
  // Asked once per balloon, before the way is chosen, so burst_ counts it whichever way shows it.
  const BalloonBurst::Balloon balloon = burst_.Next(text, since_start_.elapsed());
  if (Notify(title, balloon)) return;
  // The balloon Qt draws itself shows plain text, and each one replaces the one before.
  if (QSystemTrayIcon* tray = tray_ ? tray_() : nullptr)
    tray->showMessage(QString::fromStdString(title), QString::fromStdString(balloon.body),
                      QSystemTrayIcon::Critical);
}

// The balloons tell of fatal errors: the error icon, and a later balloon of a burst in place of
// the earlier one instead of a pile of them.
bool QtDesktop::Notify(const std::string& title, const BalloonBurst::Balloon& balloon) {
  if (!NotificationServiceAvailable()) return false;
  QDBusInterface service(kNotifications, QStringLiteral("/org/freedesktop/Notifications"),
                         kNotifications, QDBusConnection::sessionBus());
  service.setTimeout(5000);
  // A server that renders markup would turn a server's "<a href=...>" in a client line into a
  // link: such a server is given the text escaped.
  const QDBusReply<QStringList> caps = service.call(QStringLiteral("GetCapabilities"));
  const bool markup = caps.isValid() && caps.value().contains(QStringLiteral("body-markup"));
  const std::string body = markup ? platform::EscapeMarkup(balloon.body) : balloon.body;
  QVariantMap hints;
  // The notification specification types urgency as a byte, hence uchar; an int would go out as
  // another type.
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1)));
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("quillmarsh"));
  // A replaced id of 0 asks for a new balloon, and -1 leaves the display time to the service.
  const QDBusReply<uint> id = service.call(
      QStringLiteral("Notify"), QStringLiteral("Quillmarsh"),
      balloon.replaces_previous ? notification_id_ : 0u, QStringLiteral("dialog-error"),
      QString::fromStdString(title), QString::fromStdString(body), QStringList(), hints, int(-1));
  // A failed call keeps the old id, and false sends ShowBalloon on to the tray icon.
  if (!id.isValid()) return false;
  notification_id_ = id.value();
  return true;
}

void QtDesktop::OpenWebAddress(const std::string& address) {
  QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

void QtDesktop::BringToFront() {
  QWidget* w = VisibleWindow();
  if (!w) return;
  // A minimized window still counts as visible to Qt, so it is restored here; a hidden one was
  // left alone above.
  if (w->isMinimized()) w->showNormal();
  w->raise();
  w->activateWindow();
}

}  // namespace qm::ui::qt
