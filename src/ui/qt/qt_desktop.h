// The desktop of the tray program: Qt message boxes, the input prompt, balloons (the desktop's
// notification service where it runs, else at the tray icon, else a message box), the
// desktop's URL handler.
#pragma once
#include <QElapsedTimer>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <optional>

#include "platform/desktop.h"
#include "settings/message_table.h"
#include "ui/balloons.h"
#include "ui/qt/input_prompt.h"

namespace qm::ui::qt {

class QtDesktop : public platform::Desktop {
 public:
  QtDesktop() { since_start_.start(); }
  using platform::Desktop::MessageBox;
  platform::MsgResult MessageBox(const std::string& text, const std::string& caption,
                                 platform::MsgIcon icon, platform::MsgButtons buttons,
                                 platform::MsgResult default_button) override;
  bool InputPrompt(const std::string& mask, const std::string& caption, const std::string& prompt,
                   std::string& value) override;
  bool BalloonsSupported() override;
  void ShowBalloon(const std::string& title, const std::string& text) override;
  void OpenWebAddress(const std::string& address) override;
  void BringToFront() override;

  // The main window: parent of the boxes while it is shown, and what BringToFront raises.
  void SetWindow(QWidget* window) { window_ = window; }
  void SetTrayIcon(QSystemTrayIcon* tray) {
    QPointer<QSystemTrayIcon> icon(tray);
    tray_ = [icon] { return icon.data(); };
  }
  // The Qt tray icon while one is in use (it may come and go), for its own balloons.
  void SetTrayIcon(std::function<QSystemTrayIcon*()> tray) { tray_ = std::move(tray); }
  // The texts of the prompt's buttons (entries 6 and 7); built-in texts without it.
  void SetMessages(const settings::MessageTable* messages) { messages_ = messages; }
  // Tests: the letter size the prompt lays itself out with instead of measuring its font.
  void SetPromptCharSize(std::optional<CharSize> xy) { prompt_char_size_ = xy; }

 private:
  QWidget* VisibleWindow() const;
  // Sends a balloon to org.freedesktop.Notifications; false where none runs or it refused.
  bool Notify(const std::string& title, const BalloonBurst::Balloon& balloon);

  QPointer<QWidget> window_;
  std::function<QSystemTrayIcon*()> tray_;
  const settings::MessageTable* messages_ = nullptr;
  std::optional<CharSize> prompt_char_size_;
  BalloonBurst burst_;
  QElapsedTimer since_start_;
  uint32_t notification_id_ = 0;  // the service's id of the last balloon, 0 before the first
};

}  // namespace qm::ui::qt
