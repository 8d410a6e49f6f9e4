// The status log: stamped lines in the Status tab's memo, trimmed to BackScrollLines + 1,
// copied to the optional log file; and fatal errors as tray balloons.
#pragma once
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/desktop.h"
#include "settings/message_table.h"
#include "settings/state.h"
#include "settings/status_sink.h"

namespace qm::app {

// "[hh:mm:ss MM/DD] "
std::string StatusStamp(const platform::LocalTime& t);

class StatusLog : public settings::StatusSink {
 public:
  StatusLog(platform::Controls& controls, const settings::MessageTable& messages,
            settings::ProgramState& state, platform::Clock& clock, platform::Desktop& desktop)
      : controls_(controls), messages_(messages), state_(state), clock_(clock), desktop_(desktop) {}

  void AddStatusLine(const std::string& text) override;
  void ShowNotification(const std::string& text) override;
  void ShowNotice(const std::string& title, const std::string& text) override;
  // Appends one complete status line to LogFileName; false when it could not be written.
  bool AppendLogFile(const std::string& line);
  // Every stamped line as it is added (the headless program prints them).
  void SetLineObserver(std::function<void(const std::string&)> fn) { observer_ = std::move(fn); }

 private:
  void AddLine(const std::string& line);
  platform::Controls& controls_;
  const settings::MessageTable& messages_;
  settings::ProgramState& state_;
  platform::Clock& clock_;
  platform::Desktop& desktop_;
  std::function<void(const std::string&)> observer_;
  std::string failed_log_;  // the log file whose failure was already reported
};

}  // namespace qm::app
