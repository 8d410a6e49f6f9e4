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

#include <cerrno>
#include <cstdint>
#include <cstring>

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
    if (error)
      *error = "Could not connect to 127.0.0.1:" + std::to_string(port) + ": " +
               (late ? std::string("no answer within a second") : std::strerror(errno));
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
  for (;;) {
    ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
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

bool TcpResponder::Start(int port, std::string* error) {
  Stop();
  if (port < 1 || port > 65535) {
    if (error) *error = "port " + std::to_string(port) + " is out of range";
    return false;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = Errno("socket");
    return false;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a = Loopback(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(fd, 1) != 0) {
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
  while (!stop_) {
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(p, 2, -1) <= 0 || p[1].revents) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    int c = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (c < 0) continue;
    // Probes come back through the tunnel's own forward on this machine's loopback only.
    if (peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
      close(c);
      continue;
    }
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // One connection at a time: take what has arrived, hand it over, never answer.
    while (!stop_) {
      pollfd q[2] = {{c, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      int r = poll(q, 2, -1);
      if (r <= 0 || q[1].revents) continue;
      char chunk[512];
      ssize_t n = recv(c, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        break;  // closed by the far end
      }
      std::string text(chunk, static_cast<size_t>(n));
      for (;;) {  // all text that has arrived so far
        n = recv(c, chunk, sizeof(chunk), MSG_DONTWAIT);
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
      }
      on_text_(text);
    }
    close(c);
  }
}

}  // namespace qm::platform
