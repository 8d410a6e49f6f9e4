#include "app/status_log.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/text.h"

namespace qm::app {

std::string StatusStamp(const platform::LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), "[%02d:%02d:%02d %02d/%02d] ", t.hour % 100, t.minute % 100,
                t.second % 100, t.month % 100, t.day % 100);
  return buf;
}

void StatusLog::AddLine(const std::string& line) {
  auto& memo = controls_["StatusMemo"];
  if (static_cast<long>(memo.Lines().size()) > static_cast<long>(state_.BackScrollLines))
    memo.DeleteFirstLine();
  memo.AddLine(line);
  if (observer_) observer_(line);
}

void StatusLog::AddStatusLine(const std::string& text) {
  // Part of what is logged comes from the server (its banner through the client): no escape
  // sequence of it reaches a terminal, the log file or the window. The client's lines hold no
  // line break (they were split on them); a CR LF is one of the program's texts' own.
  const std::string line = StatusStamp(clock_.Now()) + platform::PrintableLines(text);
  AddLine(line);
  controls_["StatusMemo"].ScrollToEnd();
  if (state_.LogFileName.empty()) return;
  if (AppendLogFile(line)) {
    if (failed_log_ == state_.LogFileName) failed_log_.clear();
    return;
  }
  // Said once, not once per line: the session goes on without its log file.
  if (failed_log_ == state_.LogFileName) return;
  failed_log_ = state_.LogFileName;
  AddLine(StatusStamp(clock_.Now()) +
          messages_.Format(176, {platform::PrintableText(state_.LogFileName)}));
}

bool StatusLog::AppendLogFile(const std::string& line) {
  return platform::AppendFile(state_.LogFileName,
                              platform::ReplaceAll(line, "\n", "\r\n") + "\r\n");
}

void StatusLog::ShowNotification(const std::string& raw) {
  if (controls_["Notifications"].Checked()) return;
  const std::string text = platform::PrintableLines(raw);
  if (desktop_.BalloonsSupported())
    desktop_.ShowBalloon("Quillmarsh - " + messages_[0], text);
  else
    desktop_.MessageBox("Quillmarsh - " + text, messages_[0], platform::MsgIcon::Error,
                        platform::MsgButtons::Ok);
}

void StatusLog::ShowNotice(const std::string& title, const std::string& text) {
  if (controls_["Notifications"].Checked()) return;
  // Nothing is wrong: where there are no balloons, the status line says enough.
  if (desktop_.BalloonsSupported()) desktop_.ShowBalloon(title, platform::PrintableText(text));
}

}  // namespace qm::app
