// Power events: a session is stopped before the computer suspends and started again after
// it resumes, when the profile connects on start-up.
#include "ui/form.h"

namespace qm::ui {

std::optional<int> TForm1::PowerEventHandler(int code) {
  switch (code) {
    case 0:  // PBT_APMQUERYSUSPEND
    case 1:  // PBT_APMQUERYSTANDBY
      log_.AddStatusLine(messages_[172]);
      connection_->DoDisconnect();
      return 1;  // the suspension is granted
    case 6:      // PBT_APMRESUMECRITICAL
    case 7:      // PBT_APMRESUMESUSPEND
    case 8:      // PBT_APMRESUMESTANDBY
      log_.AddStatusLine(messages_[173]);
      if (controls_["ConnectOnStartup"].Checked()) DoConnect();
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace qm::ui
