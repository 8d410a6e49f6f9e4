// What the connection needs of the link monitor, so the worker can start and stop probing
// without knowing how probes travel.
#pragma once
#include <string>
#include <vector>

namespace qm::connection {

class LinkMonitor {
 public:
  virtual ~LinkMonitor() = default;
  // A connection just became stable: bind the responder when needed and start probing.
  virtual void StartMonitoring() = 0;
  // Stop probing and wait until a running probe has ended.
  virtual void StopPingTimer() = 0;
  // On the main thread before each client launch of a session, with the arguments the client
  // gets; probing may change its own forwards in them.
  virtual void BeforeLaunch(std::vector<std::string>& /*argv*/) {}
  // The client said something was refused; the tunnel is about to be rebuilt.
  virtual void Refused(const std::string& /*line*/) {}
  // Whether the forward listening on `port` (on the server for a remote one) is the probe's
  // own, not one of the profile's.
  virtual bool IsProbeForward(bool /*remote*/, int /*port*/) const { return false; }
};

}  // namespace qm::connection
