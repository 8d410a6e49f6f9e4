// The desktop of the program without a window: questions go to the terminal when standard
// input is one; otherwise every question gets the answer that stops rather than guesses
// (Cancel for a host key, nothing for a password).
#pragma once
#include <cstdio>

#include "platform/desktop.h"

namespace qm::ui {

class TerminalDesktop : public platform::Desktop {
 public:
  TerminalDesktop();
  using platform::Desktop::MessageBox;
  platform::MsgResult MessageBox(const std::string& text, const std::string& caption,
                                 platform::MsgIcon icon, platform::MsgButtons buttons,
                                 platform::MsgResult default_button) override;
  bool InputPrompt(const std::string& mask, const std::string& caption, const std::string& prompt,
                   std::string& value) override;
  void ShowBalloon(const std::string& title, const std::string& text) override;
  void OpenWebAddress(const std::string& address) override;
  void BringToFront() override {}

 private:
  bool interactive_;
};

}  // namespace qm::ui
