#include "monitor/ping_monitor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "monitor/ping_wire.h"
#include "platform/text.h"

namespace qm::monitor {

namespace {

// Whether 127.0.0.1:port can be bound here now: when the server is this machine, its
// loopback is ours.
bool LoopbackPortFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return free;
}

// The connection a probe sends on: the kept one while its far end still holds it, else a
// new one to 127.0.0.1:port.
bool OpenProbeConnection(std::unique_ptr<platform::TcpClient>& client, int port,
                         std::string* error) {
  if (client && client->ClearForReuse()) return true;
  client = std::make_unique<platform::TcpClient>();
  return client->Connect(port, error);
}

std::string LoopbackForward(int listen_port, int target_port) {
  return "127.0.0.1:" + std::to_string(listen_port) + ":127.0.0.1:" + std::to_string(target_port);
}

}  // namespace

TPingThread::~TPingThread() {
  if (thread_.joinable()) thread_.join();
}

void TPingThread::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void TPingThread::Execute() {
  auto& ctx = owner_.ctx_;
  auto& session = ctx.session;
  std::string error;    // the system's words for a failed connection
  int error_entry = 0;  // else the table's entry for what went wrong
  auto stopping = [&] { return stop_ || ctx.state.ShuttingDown; };
  bool ok = OpenProbeConnection(client_, PPort, &error);
  const bool not_connected = !ok;
  platform::TcpClient& client = *client_;
  if (ok) {
    session.PingAnswered = false;
    int32_t seq = NextSequence(session.PingSequence);
    session.PingSequence = seq;
    const int32_t limit = (PInterval - 1) / 10;
    const std::string line = ProbeLine(seq, ctx.clock.TickMs());
    owner_.ProbeSent(serial_, line.substr(0, line.size() - 2));
    ok = client.WriteLine(line, &error);
    int32_t polls = 0;
    if (ok && loopback_) {
      do {
        ctx.clock.SleepMs(PingMonitor::kPollMs);
        ++polls;
        if (!client.Connected()) {
          ok = false;
          error_entry = 271;
        }
      } while (ok && !session.PingAnswered && polls <= limit && !stopping());
    } else if (ok) {
      bool answered = false;
      while (client.Connected() && polls < limit && !answered && !stopping()) {
        // Every whole line that came; only the probe's own echo answers it.
        std::string reply;
        bool got = false;
        while (ok && !answered && client.ReadLine(&reply)) {
          got = true;
          const auto r = owner_.HandlePingReply(reply);
          answered = r == PingMonitor::Reply::Answer;
          if (r == PingMonitor::Reply::Unreadable) {
            ok = false;
            error_entry = 272;
          }
        }
        if (ok && !answered && client.Buffered() > platform::TcpResponder::kMaxLine) {
          ok = false;
          error_entry = 273;
        }
        if (!ok) break;
        ctx.clock.SleepMs(PingMonitor::kPollMs);
        ++polls;
        if (!got && !client.Connected()) {
          ok = false;
          error_entry = 271;
          break;
        }
      }
    }
  }
  // From here on nothing answers this probe; an answer taken before is handed over first.
  owner_.SettleProbe();
  // A connection that failed is not kept; the next probe opens a new one.
  if (!ok || !keep_) client_.reset();
  // The error line and the end event go through the same queue, in this order.
  if (!ok) {
    // Worded on the main thread, which alone reads the table.
    ctx.dispatcher.Post([&ctx, error, error_entry, not_connected, port = PPort] {
      const auto& m = ctx.messages;
      const std::string why =
          error_entry     ? m[error_entry]
          : not_connected ? m.Format(268, {std::to_string(port), error.empty() ? m[269] : error})
                          : error;
      ctx.log.AddStatusLine(m.Format(270, {why}));
    });
  }
  PingMonitor* owner = &owner_;
  ctx.dispatcher.Post([owner] { owner->PingThreadTerminate(); });
}

PingMonitor::PingMonitor(connection::ConnectionContext& ctx)
    : ctx_(ctx),
      timer_(ctx.dispatcher.CreateTimer(kPingTimerMs, [this] { PingTimerTimer(); })),
      responder_([this](const std::string& line) { return IdTCPServer1Execute(line); },
                 [this](uint32_t) { ++others_refused_; }) {}

PingMonitor::~PingMonitor() {
  monitoring_ = false;
  timer_->SetEnabled(false);
  if (PingThread_) {
    PingThread_->RequestStop();
    PingThread_.reset();  // joins; its end event may stay queued, it finds no probe
  }
  quick_probe_ = false;
  deadline_.reset();
  kept_.reset();
  responder_.Stop();
}

void PingMonitor::StartMonitoring() {
  auto& c = ctx_.controls;
  health_.TunnelUp(ctx_.clock.TickMs());
  last_result_.clear();
  // A new tunnel: the connection kept from the old one leads nowhere.
  kept_.reset();
  const uint32_t pause =
      ctx_.state.PingPause >= 100 ? static_cast<uint32_t>(ctx_.state.PingPause) : kPingTimerMs;
  if (pause != pause_ms_) {
    const bool on = timer_->Enabled();
    timer_ = ctx_.dispatcher.CreateTimer(pause, [this] { PingTimerTimer(); });
    timer_->SetEnabled(on);
    pause_ms_ = pause;
  }
  if (c["EnableLoopPing"].Checked()) {
    responder_.Stop();
    // A connection of others must not hold the responder longer than a probe waits; the
    // probes' own may stay until the next one, when they share it.
    responder_.SetIdleLimits(ProbeWaitMs(), pause_ms_ + ProbeWaitMs());
    auto port = platform::ParseDecimal(c["PingPort"].Text());
    int responder_port = port ? static_cast<int>(*port) + 1 : 0;
    std::string error;
    if (!responder_.Start(responder_port, &error)) {
      // Said once: otherwise the user sees only a stream of lost probes.
      if (reported_port_ != responder_port)
        ctx_.log.AddStatusLine(ctx_.messages.Format(274, {std::to_string(responder_port), error}));
      reported_port_ = responder_port;
    } else {
      reported_port_ = 0;
    }
  }
  if (c["EnableEchoPing"].Checked() || c["EnableLoopPing"].Checked()) {
    monitoring_ = true;
    PingTimerTimer();
    timer_->SetEnabled(true);
  }
}

void PingMonitor::PingTimerTimer() {
  // Quick probing keeps the timer running, so that probes start a pause apart whatever each
  // took; a tick that finds the last probe still waiting passes.
  if (!QuickProbing()) timer_->SetEnabled(false);
  if (ProbeRunning()) return;
  ++serial_;
  ++session_probes_;
  const bool loopback = ctx_.controls["EnableLoopPing"].Checked();
  // At either pace the probes ride one kept connection through the tunnel: a connection per
  // probe costs plink (and us, reading its event log) far more than the line itself. A
  // loopback probe needs no thread either: the line goes out from here and the responder's
  // answer ends it.
  if (loopback) {
    StartQuickProbe();
    return;
  }
  PingThread_ =
      std::make_unique<TPingThread>(*this, serial_, ctx_.state.PingInterval,
                                    ctx_.session.PingPortNumber, loopback, std::move(kept_), true);
  PingThread_->Start();
}

void PingMonitor::StartQuickProbe() {
  auto& session = ctx_.session;
  std::string error;
  const bool kept_before = kept_ != nullptr;
  bool ok = OpenProbeConnection(kept_, session.PingPortNumber, &error);
  if (ok) {
    session.PingAnswered = false;
    session.PingSequence = NextSequence(session.PingSequence);
    const std::string line = ProbeLine(session.PingSequence, ctx_.clock.TickMs());
    ProbeSent(serial_, line.substr(0, line.size() - 2));
    ok = kept_->WriteLine(line, &error);
    if (!ok && kept_before) {
      // The far end may close a kept connection between two probes (an idle limit, a
      // restart): that says nothing about the tunnel, so the probe tries one fresh one.
      kept_.reset();
      error.clear();
      ok = OpenProbeConnection(kept_, session.PingPortNumber, &error) &&
           kept_->WriteLine(line, &error);
    }
  }
  if (!ok) {
    SettleProbe();
    ctx_.log.AddStatusLine(ctx_.messages.Format(270, {error}));
    ProbeEnded();
    return;
  }
  // As long as the loopback probe's polls would wait.
  const uint32_t wait = ProbeWaitMs();
  if (!deadline_ || deadline_ms_ != wait) {
    deadline_ = ctx_.dispatcher.CreateTimer(wait, [this] { QuickProbeTimedOut(); });
    deadline_ms_ = wait;
  }
  deadline_->SetEnabled(true);
  quick_probe_ = true;
}

uint32_t PingMonitor::ProbeWaitMs() const {
  const int64_t limit = std::max<int64_t>((ctx_.state.PingInterval - 1) / 10, 0);
  return static_cast<uint32_t>(
      std::min<int64_t>((limit + 1) * kPollMs, std::numeric_limits<int32_t>::max()));
}

void PingMonitor::QuickProbeTimedOut() {
  if (!quick_probe_) return;
  // Answered just in time: its notification is on its way, and ends the probe.
  if (SettleProbe()) return;
  if (kept_ && !kept_->Connected())
    ctx_.log.AddStatusLine(ctx_.messages.Format(270, {ctx_.messages[271]}));
  EndQuickProbe();
}

void PingMonitor::EndQuickProbe() {
  if (!quick_probe_) return;
  quick_probe_ = false;
  SettleProbe();
  deadline_->SetEnabled(false);
  ProbeEnded();
}

void PingMonitor::PingThreadTerminate() {
  if (!PingThread_) return;
  kept_ = PingThread_->TakeConnection();
  PingThread_.reset();
  ProbeEnded();
}

void PingMonitor::ProbeEnded() {
  auto& session = ctx_.session;
  const auto& m = ctx_.messages;
  // Probes while no client runs (between attempts) say nothing about the link.
  ReportOthers();
  const bool counted = health_.Up() && session.ClientRunning();
  if (counted) health_.ProbeEnded(session.PingAnswered);
  if (session.PingAnswered) {
    session.MissedPings = 0;
  } else {
    int32_t missed = ++session.MissedPings;
    ctx_.log.AddStatusLine(ctx_.messages.Format(275, {std::to_string(missed)}));
    ctx_.controls["Form1"].SetCaption(ctx_.state.BaseCaption +
                                      ctx_.messages.Format(276, {std::to_string(missed)}));
  }
  if (counted) {
    const std::string hint = HintText();
    if (ctx_.controls["TrayIcon1"].Hint() != hint) ctx_.controls["TrayIcon1"].SetHint(hint);
  }
  if (session.MissedPings > 2) {
    ctx_.log.AddStatusLine(m[61]);
    session.NoteCause(connection::FailureCause::ProbesLost, "");
    session.TerminateClient(255);
    health_.TunnelDown();
  }
  // Only a connection that carried an answer is kept: after a lost probe the next one opens
  // a new connection, as every probe does at the specified pace.
  if (!session.PingAnswered) kept_.reset();
  // A probe that ended while monitoring was being stopped must not restart the timer.
  if (monitoring_) timer_->SetEnabled(true);
  ctx_.dispatcher.ProcessEvents();
}

void PingMonitor::ProbeSent(uint64_t serial, const std::string& line) {
  std::lock_guard<std::mutex> lock(flight_mu_);
  flight_ = {line, serial, true, false};
  recent_.push_back(line);
  if (recent_.size() > 8) recent_.pop_front();
}

bool PingMonitor::SettleProbe() {
  std::lock_guard<std::mutex> lock(flight_mu_);
  flight_.waiting = false;
  return flight_.answered;
}

PingMonitor::Reply PingMonitor::HandlePingReply(const std::string& text) {
  const std::string line = platform::TrimControl(text);
  if (line.empty()) return Reply::Other;
  const PingReply reply = ParsePingReply(line, ctx_.clock.TickMs());
  std::unique_lock<std::mutex> lock(flight_mu_);
  if (flight_.waiting && line == flight_.line) {
    flight_.waiting = false;
    flight_.answered = true;
    ctx_.session.MissedPings = 0;
    const uint64_t serial = flight_.serial;
    if (ctx_.dispatcher.IsMainThread()) {
      lock.unlock();
      Notify(serial, reply.result, reply.rtt_ms);
    } else {
      // Handed over under the lock: the probe's end, settled under it too, comes after.
      ctx_.dispatcher.Post([this, serial, result = reply.result, rtt = reply.rtt_ms] {
        Notify(serial, result, rtt);
      });
    }
    return Reply::Answer;
  }
  const bool ours = std::find(recent_.begin(), recent_.end(), line) != recent_.end();
  lock.unlock();
  // A late answer of ours says nothing new; anything else is counted for the burst's line.
  if (!ours) ++others_lines_;
  return reply.is_ping && !reply.readable ? Reply::Unreadable : Reply::Other;
}

void PingMonitor::ReportOthers() {
  const int lines = others_lines_.exchange(0);
  const int refused = others_refused_.exchange(0);
  if (lines == 0 && refused == 0) {
    others_burst_ = false;  // a quiet probe ends the burst
    return;
  }
  if (others_burst_) return;
  others_burst_ = true;
  const auto& m = ctx_.messages;
  const std::string n = std::to_string(lines), r = std::to_string(refused);
  const std::string text = lines > 0 && refused > 0 ? m.Format(278, {n, r})
                           : lines > 0              ? m.Format(277, {n})
                                                    : m.Format(279, {r});
  ctx_.log.AddStatusLine(m.Format(280, {text}));
}

// The reply's own result carries the wire's number; the user sees the session's count.
void PingMonitor::Notify(uint64_t serial, const std::string& /*FStr*/,
                         std::optional<uint32_t> rtt_ms) {
  // The answer of a probe that has ended (stopped, or lost a moment before) counts no more.
  if (serial != serial_ || !ProbeRunning()) return;
  ctx_.session.PingAnswered = true;
  health_.RoundTrip(rtt_ms);
  last_result_ = ProbeResult(session_probes_, rtt_ms);
  connection::SetTrayPicture(ctx_, 3);
  ctx_.controls["TrayIcon1"].SetHint(HintText());
  ctx_.controls["Form1"].SetCaption(ctx_.state.BaseCaption + last_result_);
  // A quick probe waits for nothing else.
  EndQuickProbe();
}

std::string PingMonitor::HintText() {
  return ctx_.session.TrayHintText + last_result_ +
         health_.HintSuffix(ctx_.clock.TickMs(), ctx_.messages);
}

std::string PingMonitor::HealthLine() {
  // Before the first session the hint is still the program's name.
  const std::string state = ctx_.session.TrayHintText.empty() ? ctx_.controls["TrayIcon1"].Hint()
                                                              : ctx_.session.TrayHintText;
  return ctx_.messages.Format(281, {state, health_.Summary(ctx_.clock.TickMs(), ctx_.messages)});
}

bool PingMonitor::IsProbeForward(bool remote, int port) const {
  if (port <= 0) return false;
  auto& c = ctx_.controls;
  if (remote) return server_port_ > 0 && port == server_port_;
  return (c["EnableLoopPing"].Checked() || c["EnableEchoPing"].Checked()) &&
         port == ctx_.session.PingPortNumber;
}

void PingMonitor::Refused(const std::string& line) {
  // Only the server's own refusal of the probe's forward moves it: lost probes say nothing
  // about which port is held.
  if (server_port_ > 0 && line.find("Remote port forwarding from 127.0.0.1:" +
                                    std::to_string(server_port_) + " refused") != std::string::npos)
    move_server_port_ = true;
}

int PingMonitor::NextServerPort(int ping_port, int current,
                                const std::function<bool(int)>& usable) {
  auto at = [ping_port](int i) { return i == 0 ? ping_port : ping_port + 1 + i; };
  int index = 0;
  for (int i = 0; i < kServerPorts; ++i)
    if (at(i) == current) index = i;
  for (int step = 1; step < kServerPorts; ++step) {
    const int port = at((index + step) % kServerPorts);
    if (port <= 65535 && usable(port)) return port;
  }
  return current;
}

void PingMonitor::BeforeLaunch(std::vector<std::string>& argv) {
  // A new tunnel numbers its probes from a random start.
  ctx_.session.PingSequence = RandomSequenceStart();
  if (ctx_.session.AttemptCount == 0) {
    health_.SessionStarted();
    move_server_port_ = false;
    session_probes_ = 0;
  } else {
    health_.TunnelDown();
  }
  const bool move = move_server_port_;
  move_server_port_ = false;
  server_port_ = 0;
  if (!ctx_.controls["EnableLoopPing"].Checked()) return;
  // The probe's two forwards are the last "-L" to the server's loopback port and the last
  // "-R" from it back to the responder; only the server's port changes.
  const int ping = ctx_.session.PingPortNumber;
  const std::string back = ":127.0.0.1:" + std::to_string(ping + 1);
  const std::string front = "127.0.0.1:" + std::to_string(ping) + ":127.0.0.1:";
  int remote = -1, local = -1, server = 0;
  for (size_t i = 0; i + 1 < argv.size(); ++i) {
    const std::string& v = argv[i + 1];
    if (argv[i] == "-R" && v.rfind("127.0.0.1:", 0) == 0 && v.size() > back.size() &&
        v.compare(v.size() - back.size(), back.size(), back) == 0) {
      auto port = platform::ParseDecimal(v.substr(10, v.size() - back.size() - 10));
      if (port) {
        remote = static_cast<int>(i + 1);
        server = static_cast<int>(*port);
      }
    }
  }
  if (remote < 0) return;
  for (size_t i = 0; i + 1 < argv.size(); ++i)
    if (argv[i] == "-L" && argv[i + 1] == front + std::to_string(server))
      local = static_cast<int>(i + 1);
  if (local < 0) return;
  server_port_ = server;
  if (!move) return;
  const int next = NextServerPort(ping, server, LoopbackPortFree);
  if (next == server) return;
  server_port_ = next;
  argv[static_cast<size_t>(local)] = LoopbackForward(ping, next);
  argv[static_cast<size_t>(remote)] = LoopbackForward(next, ping + 1);
  ctx_.log.AddStatusLine(ctx_.messages.Format(76, {std::to_string(server), std::to_string(next)}));
}

void PingMonitor::StopPingTimer() {
  monitoring_ = false;
  timer_->SetEnabled(false);
  // A stopped probe ends unanswered, as a probe thread asked to stop does.
  EndQuickProbe();
  if (PingThread_) {
    PingThread_->RequestStop();
    while (PingThread_) {
      ctx_.clock.SleepMs(kPollMs);
      ctx_.dispatcher.ProcessEvents();
    }
  }
  kept_.reset();
  responder_.Stop();
}

}  // namespace qm::monitor
