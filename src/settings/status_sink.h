// The one channel for user-visible session messages, as the lower layers see it: the
// application frame implements it (status log, log file, balloons).
#pragma once
#include <string>

namespace qm::settings {

class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void AddStatusLine(const std::string& text) = 0;
  virtual void ShowNotification(const std::string& text) = 0;
  // A notification that reports no error (a tunnel that is back), under its own title.
  virtual void ShowNotice(const std::string& title, const std::string& text) = 0;
};

}  // namespace qm::settings
