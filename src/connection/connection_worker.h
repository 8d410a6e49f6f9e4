// The connection worker: one thread per session that launches plink, watches it at a
// one-second pace, hands its output to the main thread, declares the connection stable, and
// launches it again after a failure as the retry settings say. Every step that touches the
// window, the log or session state runs on the main thread while the worker waits.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "connection/context.h"
#include "connection/output_interpreter.h"

namespace qm::connection {

class TPlinkThread {
 public:
  // `on_terminate` runs on the main thread after the body has returned.
  TPlinkThread(ConnectionContext& ctx, SessionControl& control, OutputInterpreter& interpreter,
               std::function<void()> on_terminate);
  ~TPlinkThread();
  void Start();
  // Waits for the thread to finish (it has, once the end-of-thread handler runs).
  void Join();
  // The body has returned (the end-of-thread handler may still be queued).
  bool Finished() const { return finished_; }

  static constexpr uint32_t kPollMs = 1000;
  static constexpr int kStablePolls = 10;
  static constexpr int kMaxReconnects = 6;
  // The longest wait for a remote port the server still holds.
  static constexpr int32_t kHeldPortMaxDelayS = 300;

 private:
  void Execute();
  void Sync(const std::function<void()>& step) { ctx_.dispatcher.Invoke(step); }
  // Steps, each run on the main thread.
  void RunningCaptions();
  void Announce();
  void Stable();
  void LaunchFailed();
  void AfterExit(uint32_t res);
  // False (and said why) when a local forward's port is held here.
  bool LocalPortsFree();
  // The retry delay, counted down in the caption and the tray hint.
  void RetryDelay(uint32_t ms, bool no_limit);
  // The delay's parts: its start and end, and one second of its countdown (the wait that
  // follows, or none when the delay is over).
  void BeginDelay();
  std::optional<uint32_t> Countdown(uint32_t start, uint32_t ms, bool no_limit, bool* last);
  void EndDelay(bool cut);
  // The delay RetryDelay left to this thread, if any.
  void WaitRetryDelayOnWorker();
  std::optional<std::pair<uint32_t, bool>> pending_delay_;
  std::unique_ptr<platform::NetworkWatch::Subscription> delay_watch_;
  std::shared_ptr<std::atomic<bool>> network_back_;
  std::string ServerName() const;
  // The failed attempt's cause in the user's words with what to do; empty when unknown.
  std::string CauseLine() const;
  void LoginTimedOut();
  void Finish();

  ConnectionContext& ctx_;
  SessionControl& control_;
  OutputInterpreter& interpreter_;
  std::function<void()> on_terminate_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
  // The session record.
  std::string t_;
  uint32_t res_ = 0;
  std::string ProgramName_;
  // What the client is launched with: built from the same parts as ProgramName_.
  std::vector<std::string> ClientArgv_;
};

// Where a forward of the client's arguments listens: on this machine (-L, -D) or on the
// server (-R).
struct ListenSpec {
  bool remote = false;
  std::string address;  // empty: plink's default
  int port = 0;
};
std::vector<ListenSpec> ListenSpecs(const std::vector<std::string>& argv);

// Waits on the main thread, letting events run as they come, until more than `ms` have
// passed, a stop is requested, the program is shutting down or `cut_short` is set (which
// must come with an event, e.g. an empty task). True when `cut_short` ended it.
bool ResponsiveDelay(ConnectionContext& ctx, uint32_t ms,
                     const std::atomic<bool>* cut_short = nullptr);

// Said once when the network's return ends a retry delay (the built-in text of entry 265).
inline constexpr const char* kNetworkBackLine = "The network is back: reconnecting now";

}  // namespace qm::connection
