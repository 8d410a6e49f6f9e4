#include "ui/terminal_desktop.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>

#include "platform/secrets.h"
#include "platform/text.h"

namespace qm::ui {

using platform::MsgButtons;
using platform::MsgResult;

namespace {
// Whether `answer` starts with `letter` (a letter of any script, as UTF-8), in either case
// for the letters A to Z.
bool StartsWithLetter(const std::string& answer, const std::string& letter) {
  if (letter.empty() || answer.size() < letter.size()) return false;
  return platform::AsciiLower(answer.substr(0, letter.size())) == platform::AsciiLower(letter);
}
}  // namespace

TerminalDesktop::TerminalDesktop() : interactive_(isatty(STDIN_FILENO) == 1) {}

bool TerminalDesktop::ReadLine(std::string& out, bool hide) {
  termios old{};
  bool restore = hide && tcgetattr(STDIN_FILENO, &old) == 0;
  if (restore) {
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  // The terminal hands over whole lines; wait for one in slices so that events (a stop) run.
  bool ok = false;
  out.clear();
  for (;;) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, 100);
    if (r < 0 && errno != EINTR) break;
    if (r > 0) {
      char ch;
      ssize_t n = read(STDIN_FILENO, &ch, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // end of input: no answer
      if (ch == '\n') {
        ok = true;
        break;
      }
      out += ch;
      continue;
    }
    if (pump_ && pump_()) break;
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  if (restore) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::cerr << "\n";
  }
  return ok;
}

MsgResult TerminalDesktop::MessageBox(const std::string& text, const std::string& caption,
                                      platform::MsgIcon, MsgButtons buttons,
                                      MsgResult /*default_button*/) {
  std::cerr << caption << ": " << text << "\n";
  if (buttons == MsgButtons::Ok) return MsgResult::Ok;
  const MsgResult refuse = buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Cancel;
  if (!interactive_) {
    if (on_no_terminal_) on_no_terminal_(false, text);
    return refuse;
  }
  std::cerr << (*messages_)[buttons == MsgButtons::YesNo ? 445 : 446];
  std::string answer;
  if (!ReadLine(answer, false)) return refuse;
  return Answer(answer, buttons, *messages_);
}

MsgResult TerminalDesktop::Answer(const std::string& typed, MsgButtons buttons,
                                  const settings::MessageTable& m) {
  const MsgResult refuse = buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Cancel;
  // A bare Enter refuses: at a terminal nobody should accept an unknown host key by
  // pressing Enter alone (plink's own question says "Return cancels connection").
  if (typed.empty()) return refuse;
  // The language's letters, and the English ones, which some users type in every language.
  if (StartsWithLetter(typed, m[447]) || StartsWithLetter(typed, "y")) return MsgResult::Yes;
  if (StartsWithLetter(typed, m[448]) || StartsWithLetter(typed, "n")) return MsgResult::No;
  return refuse;
}

bool TerminalDesktop::InputPrompt(const std::string& mask, const std::string& caption,
                                  const std::string& prompt, std::string& value) {
  if (!interactive_) {
    if (on_no_terminal_) on_no_terminal_(true, prompt);
    return false;
  }
  std::cerr << caption << "\n" << prompt << ": ";
  std::string typed;
  // Room enough up front: a buffer that grew while the password was typed would leave its
  // beginning behind in freed memory.
  typed.reserve(1024);
  if (!ReadLine(typed, !mask.empty())) {
    platform::SecureWipe(typed);
    return false;
  }
  if (typed.size() > 255) typed.resize(255);
  value = typed;
  // A password typed here lives on in `value` alone.
  platform::SecureWipe(typed);
  return true;
}

void TerminalDesktop::ShowBalloon(const std::string& title, const std::string& text) {
  std::cerr << title << ": " << text << "\n";
}

void TerminalDesktop::OpenWebAddress(const std::string& address) {
  std::cerr << address << "\n";
}

}  // namespace qm::ui
