// Telling the service manager how the program is doing: datagrams such as "READY=1" or
// "STATUS=..." to the unix socket named by NOTIFY_SOCKET (a path, or "@name" for an abstract
// socket), the protocol that lets a unit of Type=notify follow the program. Without that
// variable every call does nothing, so the program behaves the same outside a service.
//
// Sends never block: a manager that does not read loses a status, the tunnel does not wait.
// Not thread-safe: used from the main thread only.
#pragma once
#include <sys/socket.h>
#include <sys/un.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/dispatcher.h"

namespace qm::headless {

// The variable that carries the socket's address; a client started by the program must not
// inherit it, or it could speak for the program.
inline constexpr const char* kNotifySocketVariable = "NOTIFY_SOCKET";

class ServiceNotifier {
 public:
  // Follows NOTIFY_SOCKET as it is now; inactive when it is unset or names no unix socket.
  static ServiceNotifier FromEnvironment();
  // Inactive for an empty address, a relative path or one too long for a unix socket.
  explicit ServiceNotifier(const std::string& address);
  ~ServiceNotifier();
  ServiceNotifier(ServiceNotifier&& other) noexcept;
  ServiceNotifier& operator=(ServiceNotifier&&) = delete;
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  bool Active() const { return fd_ >= 0; }
  // One datagram with `state` ("READY=1", "STOPPING=1", ...); true when it was sent.
  bool Notify(const std::string& state);
  // "STATUS=" and `text` made one line; nothing is sent when the text is the one sent last.
  bool Status(const std::string& text);

 private:
  int fd_ = -1;
  sockaddr_un addr_{};
  socklen_t addr_len_ = 0;
  std::string last_status_;
  bool status_sent_ = false;
};

// Follows a text that changes in bursts (the tray hint changes when a probe's answer comes
// and again, with the loss figure, when the probe ends) and sends it as the status once per
// burst: the first change opens a short window, and what the text says when it closes is
// sent. So the manager hears at most one status per window, and never a stale one.
// Main thread only.
class StatusFollower {
 public:
  static constexpr uint32_t kWindowMs = 250;
  StatusFollower(ServiceNotifier& notifier, platform::Dispatcher& dispatcher,
                 uint32_t window_ms = kWindowMs);
  void Changed(const std::string& text);
  // Sends a text still waiting for its window to close, now (before the program ends).
  void Flush();

 private:
  ServiceNotifier& notifier_;
  std::unique_ptr<platform::Timer> timer_;
  std::optional<std::string> pending_;
};

// `text` as one line: every run of blanks, line breaks and other control characters becomes
// one space, and blanks at both ends go.
std::string OneLine(const std::string& text);

}  // namespace qm::headless
