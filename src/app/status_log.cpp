#include "app/status_log.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (state_.LogFileName.empty()) {
    CloseLogFile();
    return;
  }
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

StatusLog::~StatusLog() {
  CloseLogFile();
}

void StatusLog::CloseLogFile() {
  if (log_fd_ >= 0) close(log_fd_);
  log_fd_ = -1;
  log_path_.clear();
}

bool StatusLog::LogFileIsCurrent() const {
  if (log_fd_ < 0 || log_path_ != state_.LogFileName) return false;
  // The name must still lead to the open file itself, not through a link: a rotation that
  // moved it away, a deletion, or a link put in its place all mean a new open.
  struct stat st {};
  return lstat(log_path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<unsigned long long>(st.st_dev) == log_dev_ &&
         static_cast<unsigned long long>(st.st_ino) == log_ino_;
}

bool StatusLog::AppendLogFile(const std::string& line) {
  if (!LogFileIsCurrent()) {
    CloseLogFile();
    const int fd = platform::OpenPrivate(state_.LogFileName, O_WRONLY | O_APPEND, 0600);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      close(fd);
      return false;
    }
    log_fd_ = fd;
    log_path_ = state_.LogFileName;
    log_dev_ = static_cast<unsigned long long>(st.st_dev);
    log_ino_ = static_cast<unsigned long long>(st.st_ino);
  }
  // A line break of the program's own texts is a CR LF in the file, as each line's end is.
  const std::string data = platform::ReplaceAll(line, "\n", "\r\n") + "\r\n";
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t w = write(log_fd_, data.data() + off, data.size() - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A full disk or a lost file system: the next line tries a fresh open.
      CloseLogFile();
      return false;
    }
    off += static_cast<size_t>(w);
  }
  return true;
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
