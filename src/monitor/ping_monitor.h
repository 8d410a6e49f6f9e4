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
//
// Anyone can write to a loopback port, and the server's users to its end of the forwards: only
// the echo of the probe in flight, its number and its time, answers it. The numbers of a
// tunnel start anywhere, so that the next one cannot be told in advance.
#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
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
  TPingThread(PingMonitor& owner, uint64_t serial, int32_t interval, int32_t port, bool loopback,
              std::unique_ptr<platform::TcpClient> kept, bool keep)
      : owner_(owner),
        serial_(serial),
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
  const uint64_t serial_;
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
  bool IsProbeForward(bool remote, int port) const override;
  void PingTimerTimer();
  void PingThreadTerminate();
  enum class Reply {
    Answer,      // the echo of the probe in flight: its result goes to the main thread
    Other,       // anything else, ignored
    Unreadable,  // a "PING" line whose time field is no number
  };
  // Any thread: a line that arrived where an answer may come.
  Reply HandlePingReply(const std::string& text);
  // The responder's event: a whole line that arrived on one of its connections; true when it
  // answered the probe.
  bool IdTCPServer1Execute(const std::string& line) {
    return HandlePingReply(line) == Reply::Answer;
  }

  // Lines on the probe's ports that answered no probe, not reported yet.
  int UnreportedLines() const { return others_lines_; }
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
  // TMyNotify's step on the main thread: shows the answer of probe `serial`, unless that probe
  // has already ended.
  void Notify(uint64_t serial, const std::string& FStr, std::optional<uint32_t> rtt_ms);
  // Any thread: the line (without its end) of probe `serial` is about to leave.
  void ProbeSent(uint64_t serial, const std::string& line);
  // Any thread, at the end of a probe's wait: no answer is taken after this. True when one
  // came; its notification is then handed over before anything handed over after this call.
  bool SettleProbe();
  // How long a probe waits for its answer: the limit and one poll more.
  uint32_t ProbeWaitMs() const;
  // One status line for a burst of lines that answer no probe and of other users'
  // connections, said at the end of the probe they came in.
  void ReportOthers();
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
  // The server refused the probe's remote forward: the next launch probes through another
  // server port.
  bool move_server_port_ = false;
  int server_port_ = 0;  // the server's loopback port of the probe's forwards, 0: none

  uint64_t serial_ = 0;          // main thread: counts the probes started
  uint64_t session_probes_ = 0;  // main thread: the probes of this session, as the user counts
  // The probe in flight, shared with the probe thread and the responder's.
  struct InFlight {
    std::string line;  // without its end
    uint64_t serial = 0;
    bool waiting = false;   // an answer is still taken
    bool answered = false;  // one was
  };
  std::mutex flight_mu_;
  InFlight flight_;
  std::deque<std::string> recent_;  // the last lines sent: a late answer is no stranger
  std::atomic<int> others_lines_{0};
  std::atomic<int> others_refused_{0};
  bool others_burst_ = false;  // main thread: this burst was reported
};

}  // namespace qm::monitor
