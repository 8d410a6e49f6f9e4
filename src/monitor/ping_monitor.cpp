#include "monitor/ping_monitor.h"

#include "monitor/ping_wire.h"
#include "platform/text.h"

namespace qm::monitor {

TPingThread::~TPingThread() {
  if (thread_.joinable()) thread_.join();
}

void TPingThread::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void TPingThread::Execute() {
  auto& ctx = owner_.ctx_;
  auto& session = ctx.session;
  std::string error;
  platform::TcpClient client;
  auto stopping = [&] { return stop_ || ctx.state.ShuttingDown; };
  bool ok = client.Connect(PPort, &error);
  if (ok) {
    session.PingAnswered = false;
    int32_t seq = NextSequence(session.PingSequence);
    session.PingSequence = seq;
    const int32_t limit = (PInterval - 1) / 10;
    ok = client.WriteLine(ProbeLine(seq, ctx.clock.TickMs()), &error);
    int32_t polls = 0;
    if (ok && loopback_) {
      do {
        ctx.clock.SleepMs(PingMonitor::kPollMs);
        ++polls;
        if (!client.Connected()) {
          ok = false;
          error = "Connection closed by the far end";
        }
      } while (ok && !session.PingAnswered && polls <= limit && !stopping());
    } else if (ok) {
      std::string line;
      bool got = false;
      while (client.Connected() && polls < limit && !got && !stopping()) {
        if (client.HasData()) got = client.ReadLine(&line);
        ctx.clock.SleepMs(PingMonitor::kPollMs);
        ++polls;
        if (!got && !client.Connected()) {
          ok = false;
          error = "Connection closed by the far end";
          break;
        }
      }
      if (ok && !owner_.HandlePingReply(line)) {
        ok = false;
        error = "The answer's time field is not a number";
      }
    }
  }
  client.Close();
  // The error line and the end event go through the same queue, in this order.
  if (!ok) {
    std::string line = "Ping thread error: " + error;
    ctx.dispatcher.Post([&ctx, line] { ctx.log.AddStatusLine(line); });
  }
  PingMonitor* owner = &owner_;
  ctx.dispatcher.Post([owner] { owner->PingThreadTerminate(); });
}

PingMonitor::PingMonitor(connection::ConnectionContext& ctx)
    : ctx_(ctx),
      timer_(ctx.dispatcher.CreateTimer(kPingTimerMs, [this] { PingTimerTimer(); })),
      responder_([this](const std::string& text) { IdTCPServer1Execute(text); }) {}

PingMonitor::~PingMonitor() {
  monitoring_ = false;
  timer_->SetEnabled(false);
  if (PingThread_) {
    PingThread_->RequestStop();
    PingThread_.reset();  // joins; its end event may stay queued, it finds no probe
  }
  responder_.Stop();
}

void PingMonitor::StartMonitoring() {
  auto& c = ctx_.controls;
  if (c["EnableLoopPing"].Checked()) {
    responder_.Stop();
    auto port = platform::ParseDecimal(c["PingPort"].Text());
    int responder_port = port ? static_cast<int>(*port) + 1 : 0;
    std::string error;
    if (!responder_.Start(responder_port, &error)) {
      // Said once: otherwise the user sees only a stream of lost probes.
      if (reported_port_ != responder_port)
        ctx_.log.AddStatusLine("The loopback responder cannot listen on 127.0.0.1:" +
                               std::to_string(responder_port) + " (" + error + ")");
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
  timer_->SetEnabled(false);
  if (PingThread_) return;
  PingThread_ =
      std::make_unique<TPingThread>(*this, ctx_.state.PingInterval, ctx_.session.PingPortNumber,
                                    ctx_.controls["EnableLoopPing"].Checked());
  PingThread_->Start();
}

void PingMonitor::PingThreadTerminate() {
  if (!PingThread_) return;
  auto& session = ctx_.session;
  const auto& m = ctx_.messages;
  if (session.PingAnswered) {
    session.MissedPings = 0;
  } else {
    int32_t missed = ++session.MissedPings;
    ctx_.log.AddStatusLine("Ping timeout.  Counter: " + std::to_string(missed));
    ctx_.controls["Form1"].SetCaption(ctx_.state.BaseCaption + " (lost: " + std::to_string(missed) +
                                      ")");
  }
  if (session.MissedPings > 2) {
    ctx_.log.AddStatusLine(m[61]);
    session.TerminateClient(255);
    connection::SetConnectCaption(ctx_, m[41]);
  }
  PingThread_.reset();
  // A probe that ended while monitoring was being stopped must not restart the timer.
  if (monitoring_) timer_->SetEnabled(true);
  ctx_.dispatcher.ProcessEvents();
}

bool PingMonitor::HandlePingReply(const std::string& text) {
  PingReply reply = ParsePingReply(text, ctx_.clock.TickMs());
  if (!reply.is_ping) return true;
  ctx_.session.MissedPings = 0;
  if (!reply.readable) return false;
  UpdateForm(reply.result);
  return true;
}

void PingMonitor::UpdateForm(const std::string& FStr) {
  if (ctx_.dispatcher.IsMainThread())
    Notify(FStr);
  else
    ctx_.dispatcher.Post([this, FStr] { Notify(FStr); });
}

void PingMonitor::Notify(const std::string& FStr) {
  ctx_.session.PingAnswered = true;
  connection::SetTrayPicture(ctx_, 3);
  ctx_.controls["TrayIcon1"].SetHint(ctx_.session.TrayHintText + FStr);
  ctx_.controls["Form1"].SetCaption(ctx_.state.BaseCaption + FStr);
}

void PingMonitor::StopPingTimer() {
  monitoring_ = false;
  timer_->SetEnabled(false);
  if (PingThread_) {
    PingThread_->RequestStop();
    while (PingThread_) {
      ctx_.clock.SleepMs(kPollMs);
      ctx_.dispatcher.ProcessEvents();
    }
  }
  responder_.Stop();
}

}  // namespace qm::monitor
