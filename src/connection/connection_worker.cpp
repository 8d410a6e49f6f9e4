#include "connection/connection_worker.h"

#include <cstdint>

#include "connection/command_line.h"
#include "platform/secrets.h"
#include "platform/text.h"

namespace qm::connection {

TPlinkThread::TPlinkThread(ConnectionContext& ctx, SessionControl& control,
                           OutputInterpreter& interpreter, std::function<void()> on_terminate)
    : ctx_(ctx),
      control_(control),
      interpreter_(interpreter),
      on_terminate_(std::move(on_terminate)) {}

TPlinkThread::~TPlinkThread() {
  Join();
}

void TPlinkThread::Start() {
  thread_ = std::thread([this] {
    Execute();
    finished_ = true;
    ctx_.dispatcher.Post(on_terminate_);
  });
}

void TPlinkThread::Join() {
  if (thread_.joinable()) thread_.join();
}

bool ResponsiveDelay(ConnectionContext& ctx, uint32_t ms, const std::atomic<bool>* cut_short) {
  const uint32_t start = ctx.clock.TickMs();
  auto ended = [&] {
    return ctx.session.StopRequested || ctx.state.ShuttingDown || (cut_short && *cut_short);
  };
  for (;;) {
    if (static_cast<uint32_t>(ctx.clock.TickMs() - start) > ms) return false;
    if (ctx.session.StopRequested || ctx.state.ShuttingDown) return false;
    if (cut_short && *cut_short) return true;
    ctx.dispatcher.ProcessEvents();
    if (ended()) continue;
    // Asleep until the time is up or an event comes: a stop, and whatever cuts the wait
    // short, arrive as events.
    const uint32_t elapsed = ctx.clock.TickMs() - start;
    if (elapsed <= ms) {
      const uint32_t left = ms - elapsed;
      ctx.dispatcher.WaitForEvents(left == UINT32_MAX ? left : left + 1);
    }
  }
}

void TPlinkThread::RunningCaptions() {
  SetConnectCaption(ctx_, ctx_.messages[18]);
}

void TPlinkThread::Announce() {
  auto& c = ctx_.controls;
  SetTrayHint(ctx_, ctx_.messages[20] + " " + c["Username"].Text() + "@" + c["SSHServer"].Text());
}

void TPlinkThread::Stable() {
  auto& c = ctx_.controls;
  SetTrayHint(ctx_, ctx_.messages[21] + " " + c["Username"].Text() + "@" + c["SSHServer"].Text());
  SetTrayPicture(ctx_, 3);
  ctx_.log.AddStatusLine(ctx_.messages[22]);
  ctx_.monitor->StartMonitoring();
}

void TPlinkThread::LaunchFailed() {
  ctx_.session.StopRequested = true;
  ctx_.desktop.BringToFront();
  interpreter_.InterpretLine(ctx_.messages[23]);
}

void TPlinkThread::AfterExit(uint32_t res) {
  auto& c = ctx_.controls;
  auto& session = ctx_.session;
  const auto& m = ctx_.messages;
  if (res == 0) {
    session.StopRequested = true;
    session.Outcome = SessionOutcome::CleanExit;
    return;
  }
  if (!c["ReconnectOnFailure"].Checked()) {
    session.StopRequested = true;
    interpreter_.InterpretLine(m[29]);
    return;
  }
  const bool forever = c["RetryForever"].Checked();
  if (forever) session.AttemptCount = 0;
  if (session.AttemptCount > kMaxReconnects - 1) session.StopRequested = true;
  if (session.AttemptCount <= kMaxReconnects - 1 && !session.StopRequested) {
    ++session.AttemptCount;
    SetTrayPicture(ctx_, 2);
    t_ = m[25] + " " + c["RetryDelay"].Text() + " " + m[26];
    if (!forever)
      t_ += ", " + m[27] + ": " + std::to_string(session.AttemptCount) + " " + m[28] + " 6";
    SetTrayHint(ctx_, t_);
    ctx_.log.AddStatusLine(t_);
    // A delay that is not a number means no delay.
    if (auto secs = platform::ParseInt(c["RetryDelay"].Text())) {
      // While the network is away every attempt fails; once it is back, waiting out the rest
      // of the delay only keeps the tunnel down.
      auto back = std::make_shared<std::atomic<bool>>(false);
      std::unique_ptr<platform::NetworkWatch::Subscription> watch;
      if (ctx_.network)
        watch = ctx_.network->Watch([back, &dispatcher = ctx_.dispatcher] {
          *back = true;
          dispatcher.Post([] {});  // wakes the delay
        });
      if (ResponsiveDelay(ctx_, static_cast<uint32_t>(*secs) * 1000u, back.get()))
        ctx_.log.AddStatusLine(kNetworkBackLine);
    }
  }
}

void TPlinkThread::Finish() {
  // The session's password or pass phrase is not needed any more: the next one takes it anew.
  platform::SecureWipe(ctx_.session.Secret);
  ctx_.monitor->StopPingTimer();
  control_.EnableSettings(true);
  SetConnectCaption(ctx_, ctx_.messages[32]);
  ctx_.controls["Form1"].SetCaption(ctx_.state.BaseCaption);
  SetTrayPicture(ctx_, 1);
  SetTrayHint(ctx_, ctx_.messages[30]);
  ctx_.log.AddStatusLine(ctx_.messages[31]);
  ctx_.dispatcher.ProcessEvents();
}

void TPlinkThread::Execute() {
  auto& session = ctx_.session;
  Sync([this] { ProgramName_ = Prepare(ctx_, control_, ClientArgv_); });
  while (!session.StopRequested) {
    Sync([this] { RunningCaptions(); });
    int stability = 0;
    Sync([this] { Announce(); });
    session.MissedPings = 0;
    session.PingSequence = 0;
    Sync([this] { ctx_.monitor->BeforeLaunch(ClientArgv_); });
    platform::LaunchResult launched = ctx_.launcher.Launch(ClientArgv_);
    if (launched.status == platform::LaunchStatus::LaunchFailed) {
      Sync([this] { LaunchFailed(); });
    } else if (launched.status == platform::LaunchStatus::Ok) {
      session.SetProcess(std::move(launched.process));
      // A stop that came between the captions and the launch found no client to end.
      if (session.StopRequested) session.TerminateClient(0);
      Sync([this] {
        ctx_.session.WrongPassphrases = 0;
        interpreter_.ResetForAttempt();
      });
      platform::ChildProcess* proc = session.Process();
      // A poll's output may now come in several reads, and output after an answer clears
      // the credential flag at once (it did at the next poll when output was read once a
      // poll). So a poll in which a prompt was answered holds the stability count back
      // itself, or a login refused again and again would count as stable.
      bool answered_this_poll = false;
      auto read = [this, &answered_this_poll] {
        Sync([this] {
          ctx_.session.CredentialSent = false;
          interpreter_.ProcessStandardIO();
        });
        if (ctx_.session.CredentialSent) answered_this_poll = true;
      };
      uint32_t poll_start = ctx_.clock.TickMs();
      bool watch_output = true;
      for (;;) {
        const uint32_t spent = ctx_.clock.TickMs() - poll_start;
        const uint32_t left = spent < kPollMs ? kPollMs - spent : 0;
        // Output is handed over when it comes, so a prompt waits for no poll; the stability
        // count still moves once per full poll.
        // Once stable, the polls count nothing: the wait lasts until output or the end.
        // A kept unfinished line still needs the poll's end that logs it.
        const bool settled = stability >= kStablePolls && !interpreter_.HasPartialLine();
        const platform::WaitResult r = !watch_output ? proc->Wait(left)
                                       : settled     ? proc->WaitSettled(left)
                                                     : proc->WaitOutputOrExit(left);
        if (r == platform::WaitResult::Output) {
          const size_t waiting = proc->BytesAvailable();
          read();
          // Output left unread would end every wait at once: the poll's end takes it.
          if (proc->BytesAvailable() >= waiting) watch_output = false;
          continue;
        }
        if (r != platform::WaitResult::Timeout) break;
        if (proc->BytesAvailable() > 0)
          read();
        else if (interpreter_.HasPartialLine())
          Sync([this] { interpreter_.PollEnded(); });
        if (stability < kStablePolls) {
          stability = (answered_this_poll || session.CredentialSent) ? 0 : stability + 1;
          if (stability == kStablePolls) Sync([this] { Stable(); });
        }
        answered_this_poll = false;
        poll_start = ctx_.clock.TickMs();
        watch_output = true;
      }
      if (!session.StopRequested) {
        while (proc->BytesAvailable() > 0) Sync([this] { interpreter_.ProcessStandardIO(); });
        Sync([this] {
          interpreter_.FlushPartialLine();
          ctx_.log.AddStatusLine(ctx_.messages[24]);
        });
        res_ = proc->ExitCode();
        Sync([this] { AfterExit(res_); });
      }
    }
    // Without pipes (PipeFailed) there was no launch, no retry decision and no delay: the
    // next attempt starts at once.
    session.CloseProcess();
    Sync([this] { ctx_.controls["Form1"].SetCaption(ctx_.state.BaseCaption); });
  }
  Sync([this] { Finish(); });
}

}  // namespace qm::connection
