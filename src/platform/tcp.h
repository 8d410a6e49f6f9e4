// TCP on the loopback address only, for the link monitor's probes: a client that sends a
// line and reads one back (Nagle off, so a probe line leaves at once; one line per
// connection, or several when probes share one), and a responder that takes one connection at
// a time and hands whatever text has arrived to a callback on its own thread.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qm::platform {

class TcpClient {
 public:
  TcpClient() = default;
  ~TcpClient() { Close(); }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Connects to 127.0.0.1:port; false and `error` on failure.
  bool Connect(int port, std::string* error);
  bool WriteLine(const std::string& line_with_end, std::string* error);
  // Unread text is waiting.
  bool HasData();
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
  using OnText = std::function<void(const std::string&)>;
  explicit TcpResponder(OnText on_text) : on_text_(std::move(on_text)) {}
  ~TcpResponder() { Stop(); }

  // Listens on 127.0.0.1:port with a backlog of 1; false and `error` when it cannot.
  bool Start(int port, std::string* error);
  void Stop();
  bool Active() const { return listen_fd_ >= 0; }

 private:
  void Run();
  OnText on_text_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // written by Stop(): the thread sleeps until a peer or a stop comes
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qm::platform
