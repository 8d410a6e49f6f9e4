// TCP on the loopback address only, for the link monitor's probes: a client that sends a
// line and reads one back (Nagle off, so a probe line leaves at once; one line per
// connection, or several when probes share one), and a responder that serves several
// connections at once on its own thread and hands each whole line to a callback.
//
// Any local user can connect to a loopback port: the responder reads lines of a probe's
// length only, drops a connection that stays silent longer than a probe would wait, and,
// where the kernel tells who opened the other end, refuses other users' connections.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qm::platform {

class TcpClient {
 public:
  TcpClient() = default;
  ~TcpClient() { Close(); }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Connects to 127.0.0.1:port; false on failure, with the system's reason in `error` (empty
  // when no connection was made within a second).
  bool Connect(int port, std::string* error);
  bool WriteLine(const std::string& line_with_end, std::string* error);
  // Unread text is waiting.
  bool HasData();
  // How much unread text is held; at most kMaxBuffered, whatever the far end sends.
  size_t Buffered() const { return buf_.size(); }
  static constexpr size_t kMaxBuffered = 4096;
  // Reads up to and without the next LF (and a CR before it) if a whole line has arrived.
  bool ReadLine(std::string* line);
  // False once the far end has closed and no unread text is left.
  bool Connected();
  // Before a kept connection carries another line: drops the text that has arrived (a late
  // answer belongs to an earlier line); false when it is closed or the far end has closed it.
  bool ClearForReuse();
  void Close();

 private:
  bool Fill();  // reads what has arrived into buf_; false when the peer has closed
  int fd_ = -1;
  std::string buf_;
  bool peer_closed_ = false;
};

class TcpResponder {
 public:
  // A whole line without its end; true when it answered a probe, which lets its connection
  // stay for the next one. Any other line ends its connection.
  using OnLine = std::function<bool(const std::string&)>;
  // A connection from another user was refused: that user's id.
  using OnRefused = std::function<void(uint32_t uid)>;
  // The user id behind the loopback peer port that connected to our port; empty when unknown.
  using PeerOwner = std::function<std::optional<uint32_t>(int local_port, int peer_port)>;

  explicit TcpResponder(OnLine on_line, OnRefused on_refused = {}, PeerOwner owner = {});
  ~TcpResponder() { Stop(); }
  TcpResponder(const TcpResponder&) = delete;
  TcpResponder& operator=(const TcpResponder&) = delete;

  // Listens on 127.0.0.1:port; false and `error` when it cannot.
  bool Start(int port, std::string* error);
  void Stop();
  bool Active() const { return listen_fd_ >= 0; }
  // How long a new connection may take to bring its first line, and how long one whose line
  // answered a probe may wait for the next, in milliseconds.
  void SetIdleLimits(uint32_t first_line_ms, uint32_t next_line_ms) {
    first_line_ms_ = first_line_ms;
    next_line_ms_ = next_line_ms;
  }

  // The longest line taken: a probe line is at most 27 characters with its end.
  static constexpr size_t kMaxLine = 64;
  // Connections served at once; one more pushes out the one nearest its time limit.
  static constexpr size_t kMaxConnections = 16;

 private:
  void Run();
  OnLine on_line_;
  OnRefused on_refused_;
  PeerOwner owner_;
  uid_t uid_;
  int port_ = 0;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // written by Stop(): the thread sleeps until a peer or a stop comes
  std::atomic<uint32_t> first_line_ms_{10000};
  std::atomic<uint32_t> next_line_ms_{20000};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qm::platform
