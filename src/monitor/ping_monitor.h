// The link monitor: while a session is connected it sends one probe line at a time through a
// forwarded port, each ten seconds after the last one ended, and waits for it to come back,
// either around the loop to the responder here or from the server's echo service. An
// answered probe shows its round trip in the caption and the tray hint; the third lost probe
// in a row ends the client so that the worker builds a new tunnel.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "connection/context.h"
#include "platform/tcp.h"

namespace qm::monitor {

class PingMonitor;

// One probe on a thread of its own.
class TPingThread {
 public:
  TPingThread(PingMonitor& owner, int32_t interval, int32_t port, bool loopback)
      : owner_(owner), PInterval(interval), PPort(port), loopback_(loopback) {}
  ~TPingThread();
  void Start();
  void RequestStop() { stop_ = true; }

 private:
  void Execute();
  PingMonitor& owner_;
  const int32_t PInterval;
  const int32_t PPort;
  const bool loopback_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class PingMonitor : public connection::LinkMonitor {
 public:
  explicit PingMonitor(connection::ConnectionContext& ctx);
  ~PingMonitor() override;

  void StartMonitoring() override;
  void StopPingTimer() override;
  void PingTimerTimer();
  void PingThreadTerminate();
  // Any thread: an answer (or anything) that arrived; hands the result to the main thread.
  // Returns false when the text was a "PING" answer whose time field is no number.
  bool HandlePingReply(const std::string& text);
  // The responder's event: all text that has arrived on its connection so far.
  void IdTCPServer1Execute(const std::string& text) { HandlePingReply(text); }

  bool ProbeRunning() const { return PingThread_ != nullptr; }
  bool TimerOn() const { return timer_->Enabled(); }
  bool ResponderActive() const { return responder_.Active(); }

  static constexpr uint32_t kPingTimerMs = 10000;
  static constexpr uint32_t kPollMs = 50;

 private:
  friend class TPingThread;
  // TMyNotify: runs a result on the main thread, at once when already there.
  void UpdateForm(const std::string& FStr);
  void Notify(const std::string& FStr);

  connection::ConnectionContext& ctx_;
  std::unique_ptr<platform::Timer> timer_;
  std::unique_ptr<TPingThread> PingThread_;
  platform::TcpResponder responder_;
  bool monitoring_ = false;
  int reported_port_ = 0;  // the responder port whose failure was already reported
};

}  // namespace qm::monitor
