// The link monitor: while a session is connected it sends one probe line at a time through a
// forwarded port, each pause (ten seconds unless PingPause says otherwise) after the last one
// ended, and waits for it to come back, either around the loop to the responder here or from
// the server's echo service. An answered probe shows its round trip in the caption and the
// tray hint, followed by the link's health; the third lost probe in a row ends the client so
// that the worker builds a new tunnel. The server may keep the session that stopped answering,
// and with it the loopback port of its remote forward, for hours: the next tunnel then probes
// through another server port, so that it does not lose every probe and get rebuilt again.
//
// A PingPause shorter than the ten seconds asks for quick probing: a probe then starts every
// pause, counted from the start of the one before, and the probes share one connection for
// as long as it carries answers. Opening a connection through the tunnel for each probe costs the
// client far more than the line itself, and at a probe every two seconds that is most of
// what the keeper and its client spend while idle.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connection/context.h"
#include "monitor/link_health.h"
#include "platform/tcp.h"

namespace qm::monitor {

class PingMonitor;

// One probe on a thread of its own.
class TPingThread {
 public:
  // `kept`: the connection of the probe before, when probes share one (may be null).
  TPingThread(PingMonitor& owner, int32_t interval, int32_t port, bool loopback,
              std::unique_ptr<platform::TcpClient> kept, bool keep)
      : owner_(owner),
        PInterval(interval),
        PPort(port),
        loopback_(loopback),
        keep_(keep),
        client_(std::move(kept)) {}
  ~TPingThread();
  void Start();
  void RequestStop() { stop_ = true; }
  // After the end event: the connection the next probe may use, null when there is none.
  std::unique_ptr<platform::TcpClient> TakeConnection() { return std::move(client_); }

 private:
  void Execute();
  PingMonitor& owner_;
  const int32_t PInterval;
  const int32_t PPort;
  const bool loopback_;
  const bool keep_;
  std::unique_ptr<platform::TcpClient> client_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class PingMonitor : public connection::LinkMonitor {
 public:
  explicit PingMonitor(connection::ConnectionContext& ctx);
  ~PingMonitor() override;

  void StartMonitoring() override;
  void StopPingTimer() override;
  void BeforeLaunch(std::vector<std::string>& argv) override;
  void Refused(const std::string& line) override;
  void PingTimerTimer();
  void PingThreadTerminate();
  // Any thread: an answer (or anything) that arrived; hands the result to the main thread.
  // Returns false when the text was a "PING" answer whose time field is no number.
  bool HandlePingReply(const std::string& text);
  // The responder's event: all text that has arrived on its connection so far.
  void IdTCPServer1Execute(const std::string& text) { HandlePingReply(text); }

  bool ProbeRunning() const { return PingThread_ != nullptr || quick_probe_; }
  bool ProbeThreadRunning() const { return PingThread_ != nullptr; }
  bool TimerOn() const { return timer_->Enabled(); }
  bool ResponderActive() const { return responder_.Active(); }
  uint32_t PauseMs() const { return pause_ms_; }
  // Quick probing: a PingPause shorter than the specified pace.
  bool QuickProbing() const { return pause_ms_ < kPingTimerMs; }

  // The figures and the line a status request shows: the connection's state (the tray hint
  // without the probe result) and the link's health now.
  LinkHealth& Health() { return health_; }
  std::string HealthLine();

  // The server port the loopback probes use after `current`, for ping port `ping_port`: the
  // next of ping_port, ping_port + 2 .. ping_port + 16 (the responder keeps ping_port + 1),
  // skipping ports above 65535 and those `usable` refuses.
  static int NextServerPort(int ping_port, int current, const std::function<bool(int)>& usable);

  static constexpr uint32_t kPingTimerMs = 10000;
  static constexpr uint32_t kPollMs = 50;
  static constexpr int kServerPorts = 16;

 private:
  friend class TPingThread;
  // TMyNotify: runs a result on the main thread, at once when already there.
  void UpdateForm(const std::string& FStr, std::optional<uint32_t> rtt_ms);
  void Notify(const std::string& FStr, std::optional<uint32_t> rtt_ms);
  // What the end event of every probe does: count it, show it, end the client after three
  // lost in a row, and let the pace go on.
  void ProbeEnded();
  // Quick loopback probes need no thread: the line goes out on the kept connection from the
  // main thread, and the responder's answer, or the end of the probe's wait, ends it.
  void StartQuickProbe();
  void QuickProbeTimedOut();
  void EndQuickProbe();  // its end event, when one waits
  // The tray hint: the connection's state, the last probe result and the health figures.
  std::string HintText();

  connection::ConnectionContext& ctx_;
  std::unique_ptr<platform::Timer> timer_;
  std::unique_ptr<TPingThread> PingThread_;
  platform::TcpResponder responder_;
  bool monitoring_ = false;
  int reported_port_ = 0;  // the responder port whose failure was already reported
  uint32_t pause_ms_ = kPingTimerMs;
  LinkHealth health_;
  std::string last_result_;  // the last probe result of this tunnel, as the hint shows it
  std::unique_ptr<platform::TcpClient> kept_;  // quick probing: the open probe connection
  bool quick_probe_ = false;                   // a quick loopback probe waits for its answer
  std::unique_ptr<platform::Timer> deadline_;  // the end of its wait
  uint32_t deadline_ms_ = 0;
  // The client was ended for lost probes, or the server refused the probe's remote forward:
  // the next launch probes through another server port.
  bool move_server_port_ = false;
  int server_port_ = 0;  // the server's loopback port of the probe's forwards, 0: none
};

}  // namespace qm::monitor
