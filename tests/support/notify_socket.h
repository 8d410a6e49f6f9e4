// The service manager's end of the notification protocol, for tests: a unix datagram socket
// bound at a path or under an abstract name ("@name"), and the datagrams it has received.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qm::test {

class NotifySocket {
 public:
  explicit NotifySocket(const std::string& address) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    if (fd_ < 0 || address.empty() || address.size() >= sizeof sa.sun_path) return;
    std::memcpy(sa.sun_path, address.data(), address.size());
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
    if (address[0] == '@')
      sa.sun_path[0] = '\0';  // exactly this long: no trailing zeros belong to the name
    else
      ++len;
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&sa), len) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
  }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  bool Bound() const { return bound_; }
  // The next datagram within `ms`; nothing when none came.
  std::optional<std::string> Take(int ms = 2000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return std::nullopt;
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    std::string d(buf, static_cast<size_t>(n));
    received_.push_back(d);
    return d;
  }
  // Takes datagrams until `done` holds for all received so far, for up to `ms`.
  bool TakeUntil(const std::function<bool(const std::vector<std::string>&)>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done(received_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      Take(static_cast<int>(std::min<long>(left.count(), 200)));
    }
    return true;
  }
  // Everything received, in order.
  const std::vector<std::string>& Received() const { return received_; }
  std::string Dump() const {
    std::string out;
    for (const auto& d : received_) out += "  <" + d + ">\n";
    return out;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
  std::vector<std::string> received_;
};

}  // namespace qm::test
