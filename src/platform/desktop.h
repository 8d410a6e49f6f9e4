// Everything modal or outside the window model: message boxes, the one-line input prompt,
// the tray balloon, opening a web address, raising the window. One implementation per
// front end (Qt, terminal) and a scripted one for tests.
#pragma once
#include <string>

namespace qm::platform {

enum class MsgIcon { None, Error, Confirmation };
enum class MsgButtons { Ok, YesNo, YesNoCancel };
enum class MsgResult { Ok, Yes, No, Cancel };

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Modal; a box dismissed without a button answers Cancel (or No for Yes/No boxes).
  // `default_button` is the button that Enter presses.
  virtual MsgResult MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                               MsgButtons buttons, MsgResult default_button) = 0;
  // The first button (OK or Yes) is the default.
  MsgResult MessageBox(const std::string& text, const std::string& caption, MsgIcon icon,
                       MsgButtons buttons) {
    return MessageBox(text, caption, icon, buttons,
                      buttons == MsgButtons::Ok ? MsgResult::Ok : MsgResult::Yes);
  }
  // Modal one-line input. True and `value` replaced on OK; false and `value` untouched
  // otherwise. `mask` empty: plain text; else its first character hides what is typed.
  virtual bool InputPrompt(const std::string& mask, const std::string& caption,
                           const std::string& prompt, std::string& value) = 0;
  virtual bool BalloonsSupported() { return true; }
  virtual void ShowBalloon(const std::string& title, const std::string& text) = 0;
  virtual void OpenWebAddress(const std::string& address) = 0;
  virtual void BringToFront() = 0;
};

}  // namespace qm::platform
