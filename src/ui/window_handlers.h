// The window's own handlers that need no toolkit: the numeric fields (the characters they
// take, the reset value set on entry, the range check with its error box), the tab change
// that loads the readme, the width of the Tunnels tab's left panel and the two links. A view
// translates its toolkit's events into the window model, and the model raises these:
//   - Form1's Text names the control with the input focus; a change of it is an exit from
//     the old control and an entry into the new one (entry handlers, CheckRange);
//   - PageControl1's Tag is the active page; its click is the change event the view raises
//     after the user picked another tab (PageControl1Change);
//   - a click on Label4 or Label5 opens its address (Label4Click, Label5Click).
// NumbersOnly and TabSheet3Resize are plain functions the view calls itself.
#pragma once
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/desktop.h"
#include "settings/message_table.h"
#include "settings/state.h"

namespace qm::ui {

// Digits and Backspace pass; every other character, control characters included, is
// swallowed: `key` becomes 0.
void NumbersOnly(char32_t& key);
// True for SSHPort, RetryDelay, SocksPort and PingPort (any letter case).
bool IsNumericField(const std::string& name);
// The width of Panel2 for a Tunnels page `tab_width` wide: half of it less 4, rounded down.
int TabSheet3Resize(int tab_width);
// Label4 and Label5: underlined while the mouse is over them, open an address on a click.
bool IsLinkLabel(const std::string& name);

struct WindowHandlerContext {
  platform::Controls& controls;
  const settings::MessageTable& messages;
  const settings::ProgramState& state;
  platform::Desktop& desktop;
  platform::Clock& clock;
};

class WindowHandlers {
 public:
  explicit WindowHandlers(WindowHandlerContext ctx) : ctx_(ctx) {}

  // Entry into a numeric field: the value a refused entry is reset to. SocksPortEnter also
  // serves PingPort, whose reset value is therefore the SOCKS port's, not its own default.
  void SSHPortEnter() { NumericResetValue_ = "22"; }
  void RetryDelayEnter() { NumericResetValue_ = "10"; }
  void SocksPortEnter() { NumericResetValue_ = "7070"; }
  const std::string& NumericResetValue() const { return NumericResetValue_; }

  // The focus left a numeric field. A value outside 1 to the field's maximum (its Tag) shows
  // the error box, then the field gets NumericResetValue and the focus back. Returns whether
  // the value was refused.
  bool CheckRange(platform::Control& sender);
  // Form1's Text changed to `now`: exit from the control that had the focus, entry into the
  // new one.
  void FocusChanged(const std::string& now);

  // Another tab became active (PageControl1's Tag): the Readme tab reads readme.txt anew,
  // every other tab empties the readme memo.
  void PageControl1Change();

  void Label4Click();
  void Label5Click();
  // Hands the address to the desktop's handler, ignores the outcome, then pauses 500 ms so
  // that a second click does not start a second browser while the first is coming up.
  void OpenWebAddress(const std::string& address);

 private:
  void Enter(const std::string& name);

  WindowHandlerContext ctx_;
  std::string NumericResetValue_;
  std::string focused_;    // the control that had the focus before the last change
  bool checking_ = false;  // CheckRange is giving the focus back
};

// Creates the handlers and hooks them to the window model; they live as long as the
// controls do, which keep them.
void InstallWindowHandlers(WindowHandlerContext ctx);

}  // namespace qm::ui
