// The desktop of the program without a window: questions go to the terminal when standard
// input is one; otherwise every question gets the answer that stops rather than guesses
// (Cancel for a host key, nothing for a password).
#pragma once
#include <cstdio>
#include <functional>
#include <string>

#include "platform/desktop.h"
#include "settings/message_table.h"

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
  // What a line typed at a question with `buttons` answers, in m's letters or the English
  // ones; an empty or any other line refuses (No, or Cancel where there is one).
  static platform::MsgResult Answer(const std::string& typed, platform::MsgButtons buttons,
                                    const settings::MessageTable& m);

  // The table the answers offered at the terminal are read from, at each question (the
  // built-in one until set).
  void SetMessages(const settings::MessageTable* messages) { messages_ = messages; }
  // Runs while a question waits for the terminal; returning true ends the question as if it
  // were dismissed. A stop must not wait for someone to press Enter.
  void SetEventPump(std::function<bool()> pump) { pump_ = std::move(pump); }
  // Told when a question cannot be asked because there is no terminal: the text of a
  // message box that wanted an answer, or the prompt of an input prompt (`is_prompt`).
  void SetOnNoTerminal(std::function<void(bool is_prompt, const std::string& text)> fn) {
    on_no_terminal_ = std::move(fn);
  }

 private:
  bool ReadLine(std::string& out, bool hide);
  bool interactive_;
  const settings::MessageTable* messages_ = &settings::MessageTable::BuiltIn();
  std::function<bool()> pump_;
  std::function<void(bool, const std::string&)> on_no_terminal_;
};

}  // namespace qm::ui
