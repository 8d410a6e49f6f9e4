#include "connection/connection_worker.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "connection/command_line.h"
#include "connection/tunnel_lines.h"
#include "platform/ports.h"
#include "platform/secrets.h"
#include "platform/text.h"

namespace qm::connection {

std::vector<ListenSpec> ListenSpecs(const std::vector<std::string>& argv) {
  std::vector<ListenSpec> out;
  for (size_t i = 0; i + 1 < argv.size(); ++i) {
    const std::string& opt = argv[i];
    if (opt != "-L" && opt != "-R" && opt != "-D") continue;
    const std::vector<std::string> f = ForwardFields(argv[i + 1]);
    ListenSpec l;
    l.remote = opt == "-R";
    // -D [address:]port; -L and -R [address:]port:host:port
    const size_t port_at = opt == "-D" ? f.size() - 1 : (f.size() >= 4 ? 1 : 0);
    if (opt != "-D" && f.size() < 3) continue;
    if (port_at >= 1) l.address = f[port_at - 1];
    auto port = platform::ParseDecimal(f[port_at]);
    if (!port || *port < 1 || *port > 65535) continue;
    l.port = static_cast<int>(*port);
    out.push_back(l);
  }
  return out;
}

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
  auto& session = ctx_.session;
  std::string hint = ctx_.messages[21] + " " + c["Username"].Text() + "@" + c["SSHServer"].Text();
  if (session.ForwardsWanted > 0)
    hint += " (" +
            ctx_.messages.Format(
                75, {std::to_string(std::min(session.ForwardsUp, session.ForwardsWanted)),
                     std::to_string(session.ForwardsWanted)}) +
            ")";
  SetTrayHint(ctx_, hint);
  SetTrayPicture(ctx_, 3);
  ctx_.log.AddStatusLine(ctx_.messages[22]);
  session.ReachedStable = true;
  if (session.Interrupted) {
    // The user heard that it was lost, and hears that it is back; the attempts between
    // were not worth a word each.
    session.Interrupted = false;
    ctx_.log.ShowNotice(ctx_.messages[122], ctx_.messages.Format(118, {ServerName()}));
  }
  ctx_.monitor->StartMonitoring();
}

std::string TPlinkThread::ServerName() const {
  auto& c = ctx_.controls;
  return c["Username"].Text() + "@" + c["SSHServer"].Text();
}

std::string TPlinkThread::CauseLine() const {
  const auto& session = ctx_.session;
  const auto& m = ctx_.messages;
  auto& c = ctx_.controls;
  const std::string where = session.ServerAddress.empty()
                                ? c["SSHServer"].Text() + ":" + c["SSHPort"].Text()
                                : session.ServerAddress;
  const std::string& detail = session.CauseDetail;
  switch (session.Cause) {
    case FailureCause::NameNotFound:
      return m.Format(103, {c["SSHServer"].Text()});
    case FailureCause::PortClosed:
      return m.Format(104, {where});
    case FailureCause::Unreachable:
      return m.Format(105, {where});
    case FailureCause::ClosedDuringLogin:
      return m.Format(106, {where});
    case FailureCause::PasswordRefused:
      return m.Format(107, {ServerName()});
    case FailureCause::PassphraseWrong:
      return m[108];
    case FailureCause::KeyRefused:
      return m.Format(109, {c["SSHServer"].Text()});
    case FailureCause::HostKeyChanged:
      return m.Format(110, {where});
    case FailureCause::LocalPortHeld:
      return m.Format(111, {detail});
    case FailureCause::RemotePortHeld:
      return m.Format(112, {detail});
    case FailureCause::LoginIncomplete:
      return m.Format(113, {where});
    case FailureCause::NoAnswer:
      return m.Format(114, {where});
    case FailureCause::ArgumentsRefused:
      return m.Format(115, {detail});
    case FailureCause::ConnectionLost:
      return m.Format(116, {where});
    case FailureCause::ProbesLost:
      return m.Format(117, {where});
    case FailureCause::None:
      break;
  }
  return "";
}

void TPlinkThread::LaunchFailed() {
  ctx_.session.StopRequested = true;
  ctx_.desktop.BringToFront();
  interpreter_.InterpretLine(ctx_.messages[23]);
  ctx_.log.ShowNotification(ctx_.messages[23]);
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
  // One line with the cause and what to do about it; plink's own lines stay above it.
  const std::string cause = CauseLine();
  if (!cause.empty()) ctx_.log.AddStatusLine(cause);
  session.LastCause = cause.empty() ? m[29] : cause;
  const bool was_stable = session.ReachedStable;
  // Some failures no retry can mend: the user must act first.
  auto give_up = [&](const std::string& why) {
    session.StopRequested = true;
    ctx_.log.ShowNotification(why);
  };
  if (session.MetQuestion) {
    // Every new attempt would ask the same again, and nobody may be there to answer.
    session.Outcome = SessionOutcome::NeedsUser;
    const std::string line = m.Format(69, {session.LastQuestion});
    ctx_.log.AddStatusLine(line);
    give_up(line);
    return;
  }
  if (session.ArgumentsRefused) {
    session.Outcome = SessionOutcome::NeedsUser;
    give_up(session.LastCause);
    return;
  }
  if (!c["ReconnectOnFailure"].Checked()) {
    ctx_.log.AddStatusLine(m[29]);
    give_up(session.LastCause);
    return;
  }
  const bool forever = c["RetryForever"].Checked();
  if (forever) session.AttemptCount = 0;
  if (session.AttemptCount > kMaxReconnects - 1) {
    give_up(m.Format(119, {std::to_string(kMaxReconnects + 1), session.LastCause}));
    return;
  }
  if (session.StopRequested) return;
  if (was_stable) {
    session.Interrupted = true;
    ctx_.log.ShowNotification(m.Format(120, {ServerName(), session.LastCause}));
  }
  ++session.AttemptCount;
  SetTrayPicture(ctx_, 2);
  // A remote port the server holds frees itself only when the server ends its old session:
  // relaunching at the usual pace would be refused again and again.
  std::string delay_text = c["RetryDelay"].Text();
  std::optional<int32_t> delay = platform::ParseInt(delay_text);
  if (session.RemotePortHeld) {
    ++session.HeldPortAttempts;
    int64_t secs = std::max<int32_t>(delay.value_or(0), 1);
    for (int i = 1; i < session.HeldPortAttempts && secs < kHeldPortMaxDelayS; ++i) secs *= 2;
    delay = static_cast<int32_t>(std::min<int64_t>(secs, kHeldPortMaxDelayS));
    delay_text = std::to_string(*delay);
    if (session.HeldPortAttempts == 1) ctx_.log.AddStatusLine(m.Format(74, {delay_text}));
  } else {
    session.HeldPortAttempts = 0;
  }
  t_ = m[25] + " " + delay_text + " " + m[26];
  if (!forever)
    t_ += ", " + m[27] + ": " + std::to_string(session.AttemptCount) + " " + m[28] + " 6";
  SetTrayHint(ctx_, t_);
  ctx_.log.AddStatusLine(t_);
  // A delay that is not a number means no delay.
  if (delay) RetryDelay(static_cast<uint32_t>(*delay) * 1000u, forever);
}

void TPlinkThread::BeginDelay() {
  auto& session = ctx_.session;
  // While the network is away every attempt fails; once it is back, waiting out the rest of
  // the delay only keeps the tunnel down. The user may cut it short as well.
  network_back_ = std::make_shared<std::atomic<bool>>(false);
  session.CutDelay = false;
  if (ctx_.network)
    delay_watch_ =
        ctx_.network->Watch([back = network_back_, &session, &dispatcher = ctx_.dispatcher] {
          *back = true;
          session.CutDelayNow();
          dispatcher.Post([] {});  // wakes a delay that waits on the main thread
        });
  auto& now_item = ctx_.controls["ReconnectNow1"];
  now_item.SetCaption(ctx_.messages[102]);
  now_item.SetVisible(true);
}

std::optional<uint32_t> TPlinkThread::Countdown(uint32_t start, uint32_t ms, bool no_limit,
                                                bool* last) {
  auto& session = ctx_.session;
  const auto& m = ctx_.messages;
  const uint32_t elapsed = ctx_.clock.TickMs() - start;
  if (elapsed > ms || session.StopRequested || ctx_.state.ShuttingDown) return std::nullopt;
  // The caption and the tray hint count the seconds down, one tick a second and only now.
  const uint32_t left = ms - elapsed;
  session.RetrySecondsLeft = static_cast<int>((left + 999) / 1000);
  const std::string secs = std::to_string(session.RetrySecondsLeft);
  const std::string text = no_limit ? m.Format(101, {secs})
                                    : m.Format(100, {secs, std::to_string(session.AttemptCount),
                                                     std::to_string(kMaxReconnects)});
  ctx_.controls["Form1"].SetCaption(ctx_.state.BaseCaption + " - " + text);
  SetTrayHint(ctx_, text);
  const uint32_t to_next_second = left % 1000 == 0 ? 1000 : left % 1000;
  // The last slice runs to just past the end, as one wait of the whole delay would.
  *last = left <= 1000;
  return *last ? left : to_next_second;
}

void TPlinkThread::EndDelay(bool cut) {
  delay_watch_.reset();
  ctx_.session.RetrySecondsLeft = 0;
  ctx_.controls["ReconnectNow1"].SetVisible(false);
  if (cut && network_back_ && *network_back_) ctx_.log.AddStatusLine(ctx_.messages[265]);
  ctx_.session.CutDelay = false;
}

void TPlinkThread::RetryDelay(uint32_t ms, bool no_limit) {
  if (ctx_.delay_on_worker) {
    pending_delay_ = {ms, no_limit};
    return;
  }
  BeginDelay();
  const uint32_t start = ctx_.clock.TickMs();
  bool cut = false, last = false;
  while (auto slice = Countdown(start, ms, no_limit, &last)) {
    if (ResponsiveDelay(ctx_, *slice, &ctx_.session.CutDelay)) {
      cut = true;
      break;
    }
    if (last) break;
  }
  EndDelay(cut);
}

void TPlinkThread::WaitRetryDelayOnWorker() {
  if (!pending_delay_) return;
  // Plain copies, not a structured binding: lambdas below capture them.
  const uint32_t ms = pending_delay_->first;
  const bool no_limit = pending_delay_->second;
  pending_delay_.reset();
  auto& session = ctx_.session;
  uint32_t start = 0;
  Sync([&] {
    BeginDelay();
    start = ctx_.clock.TickMs();
  });
  const auto stopped = [&] { return session.StopRequested || ctx_.state.ShuttingDown; };
  bool cut = false;
  for (;;) {
    std::optional<uint32_t> slice;
    bool last = false;
    Sync([&] { slice = Countdown(start, ms, no_limit, &last); });
    if (!slice) break;
    session.WaitOnWorker(ctx_.clock, *slice, [&] { return stopped() || session.CutDelay; });
    if (stopped()) break;
    if (session.CutDelay) {
      cut = true;
      break;
    }
    if (last) break;
  }
  Sync([&] { EndDelay(cut); });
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

bool TPlinkThread::LocalPortsFree() {
  auto& session = ctx_.session;
  const auto& m = ctx_.messages;
  session.ForwardsWanted = 0;
  for (const ListenSpec& l : ListenSpecs(ClientArgv_)) {
    if (!ctx_.monitor->IsProbeForward(l.remote, l.port)) ++session.ForwardsWanted;
    if (l.remote) continue;
    // plink would go on without a forward it cannot listen for, and connections to the port
    // would reach whoever holds it.
    auto holder = ctx_.port_held(l.address, l.port);
    if (!holder) continue;
    const std::string port = std::to_string(l.port);
    ctx_.log.AddStatusLine(holder->same_user && holder->pid > 0
                               ? m.Format(70, {port, holder->program, std::to_string(holder->pid)})
                               : m.Format(71, {port}));
    session.NoteCause(FailureCause::LocalPortHeld, port);
    return false;
  }
  return true;
}

void TPlinkThread::LoginTimedOut() {
  auto& session = ctx_.session;
  const std::string server =
      session.ServerAddress.empty() ? ctx_.controls["SSHServer"].Text() : session.ServerAddress;
  const std::string secs = std::to_string(ctx_.state.LoginTimeout);
  const std::string line = ctx_.messages.Format(session.TcpConnected ? 62 : 63, {server, secs});
  ctx_.log.AddStatusLine(line);
  session.NoteCause(session.TcpConnected ? FailureCause::LoginIncomplete : FailureCause::NoAnswer,
                    "");
  ctx_.monitor->StopPingTimer();
  session.TerminateClient(255);
}

void TPlinkThread::Execute() {
  auto& session = ctx_.session;
  Sync([this] { ProgramName_ = Prepare(ctx_, control_, ClientArgv_); });
  Sync([this] {
    ctx_.session.SecretRefused = false;
    ctx_.session.MetQuestion = false;
    ctx_.session.LastQuestion.clear();
    ctx_.session.HeldPortAttempts = 0;
  });
  while (!session.StopRequested) {
    Sync([this] { RunningCaptions(); });
    int stability = 0;
    Sync([this] { Announce(); });
    session.MissedPings = 0;
    session.PingSequence = 0;
    bool ports_free = true;
    Sync([this, &ports_free] {
      ctx_.monitor->BeforeLaunch(ClientArgv_);
      ctx_.session.ResetAttempt();
      ports_free = LocalPortsFree();
    });
    if (!ports_free) {
      // Not launched, but a failed attempt all the same: the holder may go away.
      Sync([this] { AfterExit(1); });
      WaitRetryDelayOnWorker();
      Sync([this] { ctx_.controls["Form1"].SetCaption(ctx_.state.BaseCaption); });
      continue;
    }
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
      // The login has its time limit from the launch and from each answer given to the
      // client; time spent in a question the user had open does not count against it.
      uint32_t login_clock = ctx_.clock.TickMs();
      uint32_t answers = session.Answers;
      bool timed_out = false;
      // A poll's output may now come in several reads, and output after an answer clears
      // the credential flag at once (it did at the next poll when output was read once a
      // poll). So a poll in which a prompt was answered holds the stability count back
      // itself, or a login refused again and again would count as stable.
      bool answered_this_poll = false;
      auto read = [this, &answered_this_poll, &login_clock, &answers] {
        const uint32_t before = ctx_.clock.TickMs();
        Sync([this] {
          ctx_.session.CredentialSent = false;
          interpreter_.ProcessStandardIO();
        });
        if (ctx_.session.CredentialSent) answered_this_poll = true;
        const uint32_t after = ctx_.clock.TickMs();
        if (ctx_.session.Answers != answers || after - before >= kPollMs) {
          answers = ctx_.session.Answers;
          login_clock = after;
        }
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
        else if (interpreter_.HasPartialLine()) {
          const uint32_t before = ctx_.clock.TickMs();
          Sync([this] { interpreter_.PollEnded(); });
          // A question the user had open stopped the clock.
          if (ctx_.clock.TickMs() - before >= kPollMs || session.Answers != answers) {
            answers = session.Answers;
            login_clock = ctx_.clock.TickMs();
          }
        }
        if (stability < kStablePolls) {
          // Quiet polls count only once plink said that the login is done: before that a
          // server that never answers looks just as quiet.
          if (answered_this_poll || session.CredentialSent || !session.LoggedIn)
            stability = 0;
          else
            ++stability;
          if (stability == kStablePolls) Sync([this] { Stable(); });
        }
        if (!session.LoggedIn && !timed_out && !session.StopRequested &&
            ctx_.clock.TickMs() - login_clock >=
                static_cast<uint32_t>(ctx_.state.LoginTimeout) * 1000u) {
          timed_out = true;
          Sync([this] { LoginTimedOut(); });
        }
        answered_this_poll = false;
        poll_start = ctx_.clock.TickMs();
        watch_output = true;
      }
      if (!session.StopRequested) {
        while (proc->BytesAvailable() > 0) Sync([this] { interpreter_.ProcessStandardIO(); });
        Sync([this] {
          interpreter_.FlushPartialLine();
          // No tunnel, nothing to probe: the monitor rests until the next one is stable.
          ctx_.monitor->StopPingTimer();
          ctx_.log.AddStatusLine(ctx_.messages[24]);
        });
        res_ = proc->ExitCode();
        Sync([this] { AfterExit(res_); });
        WaitRetryDelayOnWorker();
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
