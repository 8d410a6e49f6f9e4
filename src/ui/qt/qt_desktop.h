// The desktop of the tray program: Qt message boxes, the input prompt, balloons at the tray
// icon (a message box where the desktop shows none), the desktop's URL handler.
#pragma once
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <optional>

#include "platform/desktop.h"
#include "settings/message_table.h"
#include "ui/qt/input_prompt.h"

namespace qm::ui::qt {

class QtDesktop : public platform::Desktop {
 public:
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
  void SetTrayIcon(QSystemTrayIcon* tray) { tray_ = tray; }
  // The texts of the prompt's buttons (entries 6 and 7); built-in texts without it.
  void SetMessages(const settings::MessageTable* messages) { messages_ = messages; }
  // Tests: the letter size the prompt lays itself out with instead of measuring its font.
  void SetPromptCharSize(std::optional<CharSize> xy) { prompt_char_size_ = xy; }

 private:
  QWidget* VisibleWindow() const;

  QPointer<QWidget> window_;
  QPointer<QSystemTrayIcon> tray_;
  const settings::MessageTable* messages_ = nullptr;
  std::optional<CharSize> prompt_char_size_;
};

}  // namespace qm::ui::qt
