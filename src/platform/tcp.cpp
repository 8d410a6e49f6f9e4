#include "platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/netlink.h"

namespace qm::platform {

namespace {
sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}
std::string Errno(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}
}  // namespace

bool TcpClient::Connect(int port, std::string* error) {
  Close();
  if (port < 1 || port > 65535) {
    if (error) *error = "Port " + std::to_string(port) + " is out of range";
    return false;
  }
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    if (error) *error = Errno("socket");
    return false;
  }
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // A loopback listener answers at once or not at all: one whose queue is full drops the
  // request, and the kernel would retry it for minutes while the caller (the main thread, for
  // quick probes) waits.
  timeval limit{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  sockaddr_in a = Loopback(port);
  int r;
  do {
    r = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  } while (r < 0 && errno == EINTR);
  if (r != 0) {
    const bool late = errno == EINPROGRESS;
    // The system's reason; none when the connection was not made in time.
    if (error) *error = late ? std::string() : std::strerror(errno);
    Close();
    return false;
  }
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  return true;
}

bool TcpClient::WriteLine(const std::string& line, std::string* error) {
  size_t off = 0;
  while (off < line.size()) {
    ssize_t w = send(fd_, line.data() + off, line.size() - off, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    if (w <= 0) {
      if (error) *error = Errno("send");
      return false;
    }
    off += static_cast<size_t>(w);
  }
  return true;
}

bool TcpClient::Fill() {
  char chunk[512];
  // What is held stays bounded: a far end that floods is read no further.
  while (buf_.size() < kMaxBuffered) {
    ssize_t n = recv(fd_, chunk, std::min(sizeof(chunk), kMaxBuffered - buf_.size()), 0);
    if (n > 0) {
      buf_.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      peer_closed_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) peer_closed_ = true;
    return !peer_closed_;
  }
  return !peer_closed_;
}

bool TcpClient::HasData() {
  if (fd_ >= 0) Fill();
  return !buf_.empty();
}

bool TcpClient::ReadLine(std::string* line) {
  if (fd_ >= 0) Fill();
  size_t lf = buf_.find('\n');
  if (lf == std::string::npos) return false;
  *line = buf_.substr(0, lf);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  buf_.erase(0, lf + 1);
  return true;
}

bool TcpClient::Connected() {
  if (fd_ < 0) return false;
  Fill();
  return !(peer_closed_ && buf_.empty());
}

bool TcpClient::ClearForReuse() {
  if (fd_ < 0) return false;
  Fill();
  buf_.clear();
  return !peer_closed_;
}

void TcpClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buf_.clear();
  peer_closed_ = false;
}

TcpResponder::TcpResponder(OnLine on_line, OnRefused on_refused, PeerOwner owner)
    : on_line_(std::move(on_line)),
      on_refused_(std::move(on_refused)),
      owner_(owner ? std::move(owner) : PeerOwner(LoopbackPeerUid)),
      uid_(geteuid()) {}

bool TcpResponder::Start(int port, std::string* error) {
  Stop();
  if (port < 1 || port > 65535) {
    if (error) *error = "port " + std::to_string(port) + " is out of range";
    return false;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (error) *error = Errno("socket");
    return false;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a = Loopback(port);
  // A queue of a few: a burst of others' connections must not push the probe's out.
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      listen(fd, static_cast<int>(kMaxConnections)) != 0) {
    if (error) *error = std::strerror(errno);
    close(fd);
    return false;
  }
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    if (error) *error = Errno("eventfd");
    close(fd);
    return false;
  }
  port_ = port;
  listen_fd_ = fd;
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void TcpResponder::Stop() {
  stop_ = true;
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  listen_fd_ = -1;
  wake_fd_ = -1;
}

void TcpResponder::Run() {
  using Clock = std::chrono::steady_clock;
  struct Connection {
    int fd;
    std::string text;  // the line begun so far
    Clock::time_point limit;
    bool answered;  // carried an answer: probes may share it
  };
  std::vector<Connection> open;
  auto after = [](uint32_t ms) { return Clock::now() + std::chrono::milliseconds(ms); };
  auto drop = [](Connection& c) {
    close(c.fd);
    c.fd = -1;
  };
  // Takes what arrived on `c`; every whole line goes to the callback. Never answers.
  auto serve = [&](Connection& c) {
    char chunk[512];
    ssize_t n = recv(c.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) return drop(c);  // closed by the far end
    c.text.append(chunk, static_cast<size_t>(n));
    for (size_t lf; (lf = c.text.find('\n')) != std::string::npos;) {
      std::string line = c.text.substr(0, lf);
      c.text.erase(0, lf + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > kMaxLine || !on_line_(line)) return drop(c);
      c.answered = true;
      c.limit = after(next_line_ms_);
    }
    if (c.text.size() > kMaxLine) drop(c);
  };
  auto accept_one = [&]() -> bool {
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    int c =
        accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) return errno == EINTR || errno == ECONNABORTED;
    // Probes come back through the tunnel's own forward on this machine's loopback only.
    if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
      close(c);
      return true;
    }
    // Another user's program is no forward of ours: refused where the kernel can tell.
    const std::optional<uint32_t> uid = owner_(port_, ntohs(peer.sin_port));
    if (uid && *uid != uid_) {
      if (on_refused_) on_refused_(*uid);  // counted before the peer can see the end
      close(c);
      return true;
    }
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (open.size() >= kMaxConnections) {
      // Full: the one nearest its time limit goes, one that carried no answer first.
      auto first = std::min_element(open.begin(), open.end(), [](auto& x, auto& y) {
        return std::make_pair(x.answered, x.limit) < std::make_pair(y.answered, y.limit);
      });
      close(first->fd);
      open.erase(first);
    }
    open.push_back({c, {}, after(first_line_ms_), false});
    return true;
  };
  while (!stop_) {
    std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int timeout = -1;
    const auto now = Clock::now();
    for (const Connection& c : open) {
      fds.push_back({c.fd, POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.limit - now).count();
      const int ms = static_cast<int>(std::clamp<int64_t>(left, 0, 60000));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) continue;
    if (fds[1].revents) continue;
    for (size_t i = 0; i < open.size(); ++i)
      if (fds[i + 2].revents) serve(open[i]);
    // Silent for longer than a probe waits: no probe's connection.
    const auto later = Clock::now();
    for (Connection& c : open)
      if (c.fd >= 0 && later >= c.limit) drop(c);
    std::erase_if(open, [](const Connection& c) { return c.fd < 0; });
    if (fds[0].revents & POLLIN)
      for (int i = 0; i < static_cast<int>(kMaxConnections) && accept_one(); ++i) {
      }
  }
  for (Connection& c : open) close(c.fd);
}

}  // namespace qm::platform
