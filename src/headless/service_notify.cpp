/*
 * Sends state datagrams to a unix socket and thins out a fast-changing status text on the way. The
 * constructor leaves fd_ at -1 for an address it cannot use, and both send methods then return
 * false. A text goes from Changed through the timer to Flush and on to Status, which flattens it
 * with OneLine, drops a repeat and hands the rest to Notify.
 */
#include "headless/service_notify.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace qm::headless {

ServiceNotifier ServiceNotifier::FromEnvironment() {
  const char* address = std::getenv(kNotifySocketVariable);
  return ServiceNotifier(address ? address : "");
}

ServiceNotifier::ServiceNotifier(const std::string& address) {
  addr_.sun_family = AF_UNIX;
  const bool abstract = !address.empty() && address[0] == '@';
  // A relative path would depend on the directory we run in: the manager never gives one.
  if (!abstract && (address.empty() || address[0] != '/')) return;
  if (address.size() > sizeof(addr_.sun_path) - (abstract ? 0 : 1)) return;
  std::memcpy(addr_.sun_path, address.data(), address.size());
  // An abstract name starts with a zero byte and is exactly as long as given.
  if (abstract) addr_.sun_path[0] = '\0';
  // An abstract name counts no closing zero byte, since that byte would become part of the name:
  // "@qm" adds 3 to the offset, "/qm" adds 4.
  addr_len_ =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size() + (abstract ? 0 : 1));
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

ServiceNotifier::~ServiceNotifier() {
  if (fd_ >= 0) close(fd_);
}

ServiceNotifier::ServiceNotifier(ServiceNotifier&& other) noexcept
    : fd_(other.fd_),
      addr_(other.addr_),
      addr_len_(other.addr_len_),
      last_status_(std::move(other.last_status_)),
      status_sent_(other.status_sent_) {
  // Otherwise both destructors would close the same descriptor.
  other.fd_ = -1;
}

bool ServiceNotifier::Notify(const std::string& state) {
  if (fd_ < 0) return false;
  ssize_t n;
  do {
    n = sendto(fd_, state.data(), state.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&addr_), addr_len_);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(state.size());
}

bool ServiceNotifier::Status(const std::string& text) {
  if (fd_ < 0) return false;
  std::string line = OneLine(text);
  if (status_sent_ && line == last_status_) return false;
  if (!Notify("STATUS=" + line)) return false;
  // Kept only after a successful send, so a lost status goes out when the same text comes again.
  last_status_ = std::move(line);
  status_sent_ = true;
  return true;
}

StatusFollower::StatusFollower(ServiceNotifier& notifier, platform::Dispatcher& dispatcher,
                               uint32_t window_ms)
    : notifier_(notifier), timer_(dispatcher.CreateTimer(window_ms, [this] { Flush(); })) {}

void StatusFollower::Changed(const std::string& text) {
  pending_ = text;
  // Already on: the window that is open keeps its end.
  timer_->SetEnabled(true);
}

void StatusFollower::Flush() {
  timer_->SetEnabled(false);
  if (!pending_) return;
  notifier_.Status(*pending_);
  pending_.reset();
}

std::string OneLine(const std::string& text) {
  std::string out;
  bool gap = false;
  for (char ch : text) {
    // As a signed char, a UTF-8 byte such as 0xC3 would be negative and count as below 32.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127 || c == ' ') {
      gap = true;
      continue;
    }
    // The space waits for the next visible character, so blanks at either end leave no trace.
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += ch;
  }
  return out;
}

}  // namespace qm::headless
