// The headless program's exit statuses. The systemd unit's RestartPreventExitStatus=, the man
// page and the manual name the same numbers: a service manager restarts only after a failure
// that another attempt may mend.
#pragma once
#include "connection/session.h"

namespace qm::headless {

enum ExitStatus : int {
  kExitClean = 0,           // stopped by a signal, or the client ended cleanly
  kExitFailure = 1,         // the session failed; a later attempt may succeed
  kExitUsage = 2,           // the command line or the profile name is wrong
  kExitAlreadyRunning = 3,  // another Quillmarsh program holds the profile
  // The session needs an answer only its user can give (a password, a pass phrase, a
  // decision about the host key, a bad tunnel line corrected): restarting would only ask
  // again. EX_CONFIG of sysexits.h.
  kExitNeedsUser = 78,
};

// The status after a session that ended on its own.
inline int ExitStatusFor(connection::SessionOutcome outcome) {
  switch (outcome) {
    case connection::SessionOutcome::CleanExit:
      return kExitClean;
    case connection::SessionOutcome::NeedsUser:
      return kExitNeedsUser;
    case connection::SessionOutcome::None:
    case connection::SessionOutcome::Failure:
      break;
  }
  return kExitFailure;
}

}  // namespace qm::headless
