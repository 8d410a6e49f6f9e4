#include "connection/output_interpreter.h"

#include "connection/plink_phrases.h"
#include "connection/tunnel_lines.h"
#include "platform/secrets.h"
#include "platform/text.h"

namespace qm::connection {

using platform::Contains;

namespace {
const char* const kPrefix = "plink.exe: ";
const char* const kConnectionPhrases[] = {
    "Opening forwarded connection to",
    "Opening connection to",
    "Forwarded port closed",
    "Received remote port",
    "Forwarded port opened successfully",
    "Attempting to forward remote port to",
};
// A refused single forwarded connection is that connection's business, not the tunnel's.
bool IsForwardRefusal(const std::string& line) {
  return Contains(line, "Forwarded connection refused") ||
         Contains(line, "Forwarded port closed due to local error: Connection refused");
}
bool EndsMidLine(const std::string& buf) {
  return !buf.empty() && buf.back() != '\n' && buf.back() != '\r';
}
std::string TrimRight(const std::string& s) {
  size_t n = s.size();
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) --n;
  return s.substr(0, n);
}
bool AsksPassphrase(const std::string& line) {
  return Contains(line, "Passphrase for key");
}
bool AsksPassword(const std::string& line) {
  return Contains(platform::AsciiUpper(line), "PASSWORD:");
}
// plink's own question for the key's pass phrase opens the line; what a server asks in
// keyboard-interactive authentication plink shows after "| ", and a banner's text stands
// before anything plink writes on that line.
bool IsKeyQuestion(const std::string& line) {
  const std::string opening = std::string(kPrefix) + "Passphrase for key \"";
  return line.compare(0, opening.size(), opening) == 0;
}
// A piece plink left unfinished and waits on that reads as a question: a server's
// keyboard-interactive prompt ("One-time code: ", "Verification code: ") or one of plink's
// that the program has no answer for.
bool LooksLikeQuestion(const std::string& piece) {
  const std::string t = TrimRight(piece);
  return !t.empty() && (t.back() == ':' || t.back() == '?');
}
// plink's words for a failure, and the cause each stands for.
struct CausePhrase {
  const char* text;
  FailureCause cause;
};
const CausePhrase kCausePhrases[] = {
    {"Name or service not known", FailureCause::NameNotFound},
    {"Temporary failure in name resolution", FailureCause::NameNotFound},
    {"No address associated with hostname", FailureCause::NameNotFound},
    {"Connection refused", FailureCause::PortClosed},
    {"Network is unreachable", FailureCause::Unreachable},
    {"No route to host", FailureCause::Unreachable},
    {"Connection timed out", FailureCause::Unreachable},
    {"Remote side unexpectedly closed network connection", FailureCause::ConnectionLost},
    {"Server unexpectedly closed network connection", FailureCause::ConnectionLost},
    {"Remote side sent disconnect message", FailureCause::ConnectionLost},
    {"Connection reset by peer", FailureCause::ConnectionLost},
    {"Server refused our key", FailureCause::KeyRefused},
    {"WARNING - POTENTIAL SECURITY BREACH", FailureCause::HostKeyChanged},
};
bool AsksHostKey(const std::string& line) {
  return Contains(line, "Store key in cache?") || Contains(line, "Update cached key?");
}
// The unfinished piece ends the way the client's questions end: it is the question itself,
// not the start of a longer line that is still coming.
bool IsPrompt(const std::string& piece) {
  const std::string t = TrimRight(piece);
  if (AsksHostKey(t)) return !t.empty() && t.back() == ')';
  if (AsksPassphrase(t)) return !t.empty() && t.back() == ':';
  return t.size() >= 9 && platform::AsciiUpper(t.substr(t.size() - 9)) == "PASSWORD:";
}
}  // namespace

void OutputInterpreter::ProcessStandardIO() {
  platform::ChildProcess* proc = ctx_.session.Process();
  if (!proc) return;
  // A line the last batch left unfinished goes on here.
  std::string buffer = std::move(partial_);
  partial_.clear();
  has_partial_ = false;
  const size_t kept = buffer.size();
  auto read_pending = [&] {
    char chunk[256];
    for (;;) {
      ctx_.dispatcher.ProcessEvents();
      long n = proc->Read(chunk, sizeof(chunk));
      if (n <= 0) break;
      buffer.append(chunk, static_cast<size_t>(n));
      if (n < static_cast<long>(sizeof(chunk)) || proc->BytesAvailable() == 0) break;
    }
  };
  read_pending();
  for (int look = 0; look < kPartialLineLooks && EndsMidLine(buffer); ++look) {
    ctx_.clock.SleepMs(kPartialLinePauseMs);
    size_t before = buffer.size();
    if (proc->BytesAvailable() > 0) read_pending();
    if (buffer.size() == before) break;
  }
  size_t start = 0;
  for (size_t i = 0; i < buffer.size(); ++i) {
    char ch = buffer[i];
    if (ch != '\r' && ch != '\n') continue;
    ctx_.dispatcher.ProcessEvents();
    InterpretLine(kPrefix + buffer.substr(start, i - start));
    if (ch == '\r' && i + 1 < buffer.size() && buffer[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start >= buffer.size()) return;
  std::string rest = buffer.substr(start);
  // Only the unfinished last piece can be what the client waits on, and only when it ends as
  // a question does: a banner line that merely mentions a password is finished by its line
  // end, and a question cut between two reads is kept until the rest comes.
  if (IsPrompt(rest)) {
    InterpretPrompt(kPrefix + rest);
    return;
  }
  const bool grew = buffer.size() > kept || start > 0;
  KeepPartial(std::move(rest));
  if (grew) partial_seen_at_poll_end_ = false;
}

void OutputInterpreter::KeepPartial(std::string piece) {
  partial_ = std::move(piece);
  has_partial_ = !partial_.empty();
}

void OutputInterpreter::PollEnded() {
  if (partial_.empty()) return;
  // Logged once it has stood through a whole poll: the client is waiting on something the
  // program does not answer, and the user should see what.
  if (partial_seen_at_poll_end_) {
    if (LooksLikeQuestion(partial_) && ctx_.session.ClientRunning()) {
      std::string piece = std::move(partial_);
      ResetForAttempt();
      Question(kPrefix + piece);
      return;
    }
    FlushPartialLine();
    return;
  }
  partial_seen_at_poll_end_ = true;
}

void OutputInterpreter::FlushPartialLine() {
  std::string piece = std::move(partial_);
  ResetForAttempt();
  if (!TrimRight(piece).empty()) InterpretLine(kPrefix + piece);
}

void OutputInterpreter::ResetForAttempt() {
  partial_.clear();
  partial_seen_at_poll_end_ = false;
  has_partial_ = false;
}

void OutputInterpreter::InterpretLine(const std::string& raw) {
  Interpret(raw, false);
}

void OutputInterpreter::InterpretPrompt(const std::string& raw) {
  Interpret(raw, true);
}

void OutputInterpreter::Interpret(const std::string& raw, bool waiting) {
  if (raw == kPrefix) return;
  auto& c = ctx_.controls;
  auto& session = ctx_.session;
  const auto& m = ctx_.messages;
  // The server writes part of this (its banner); what it says is shown, never obeyed.
  const std::string line =
      platform::RemoveAllRepeated(platform::PrintableText(raw), ctx_.state.AppDir);
  if (c["ConnectionFilter"].Checked())
    for (const char* phrase : kConnectionPhrases)
      if (Contains(line, phrase)) return;
  const std::string prefix = kPrefix;
  const bool from_client = line.compare(0, prefix.size(), prefix) == 0;
  const PlinkLine said =
      from_client && !waiting ? ClassifyPlinkLine(line.substr(prefix.size())) : PlinkLine{};
  // plink's event log is always on; without Verbose only what matters to the user shows.
  const bool event_log =
      said.event == PlinkEvent::EventLogOnly || said.event == PlinkEvent::Connecting ||
      said.event == PlinkEvent::TcpConnected || said.event == PlinkEvent::LoginDone;
  if (!event_log || c["BeVerbose"].Checked()) ctx_.log.AddStatusLine(line);
  if (from_client && !waiting) NoteCause(line.substr(prefix.size()));

  switch (said.event) {
    case PlinkEvent::EventLogOnly:
      return;
    case PlinkEvent::Connecting:
      session.ServerAddress = said.subject;
      return;
    case PlinkEvent::TcpConnected:
      session.TcpConnected = true;
      return;
    case PlinkEvent::LoginDone:
      session.LoggedIn = true;
      session.SecretInFlight = false;
      return;
    case PlinkEvent::PasswordRefused:
    case PlinkEvent::PassphraseWrong:
      // plink says it twice with its event log ("Password authentication failed", "Access
      // denied"): one refusal of one secret.
      if (session.SecretInFlight) {
        session.SecretInFlight = false;
        session.SecretRefused = true;
        ctx_.log.AddStatusLine(m[said.event == PlinkEvent::PassphraseWrong ? 65 : 64]);
      }
      break;
    case PlinkEvent::LocalForwardUp:
      if (!ctx_.monitor->IsProbeForward(false, ForwardListenPort(said.subject)))
        ++session.ForwardsUp;
      return;
    case PlinkEvent::RemoteForwardUp:
      if (!ctx_.monitor->IsProbeForward(true, ForwardListenPort(said.subject)))
        ++session.ForwardsUp;
      return;
    case PlinkEvent::LocalForwardFailed:
      // plink goes on without the forward; connections to the port would reach whoever holds
      // it. The attempt fails, and the retry rules give the holder time to go.
      ctx_.log.AddStatusLine(m.Format(72, {said.subject, said.why}));
      session.LocalForwardFailed = true;
      session.NoteCause(FailureCause::LocalPortHeld,
                        std::to_string(ForwardListenPort(said.subject)));
      EndAttempt(line);
      return;
    case PlinkEvent::RemoteForwardRefused:
      ctx_.monitor->Refused(line);
      if (!ctx_.monitor->IsProbeForward(true, ForwardListenPort(said.subject))) {
        ctx_.log.AddStatusLine(m.Format(73, {said.subject}));
        session.RemotePortHeld = true;
      }
      EndAttempt(line);
      return;
    default:
      break;
  }

  if (Contains(line, "refused") && !IsForwardRefusal(line)) {
    EndAttempt(line);
  } else if (Contains(line, "Too many authentication failures")) {
    if (!session.StopRequested) control_.DoDisconnect();
  } else if (Contains(line, "FATAL ERROR")) {
    // Said by the attempt's end, in the user's words, when it matters.
  } else if (waiting && (AsksPassphrase(line) || AsksPassword(line))) {
    Credential(line);
  } else if (Contains(line, "The server's host key is not cached in the registry.") ||
             Contains(line, "host key is not cached") ||
             Contains(line, "WARNING - POTENTIAL SECURITY BREACH")) {
    session.HostKeyPending = true;
    session.HostKeyText = line + " ";
  } else if (waiting && session.HostKeyPending && AsksHostKey(line)) {
    HostKeyQuestion(Contains(line, "Update cached key?") ||
                    Contains(session.HostKeyText, "WARNING - POTENTIAL SECURITY BREACH"));
  } else if (session.HostKeyPending) {
    session.HostKeyText += line + " ";
  } else if (Contains(line, "Wrong passphrase")) {
    // plink asks again without limit: after the third wrong answer typed in a row, stop.
    if (++session.WrongPassphrases >= 3) {
      ctx_.log.ShowNotification(line);
      control_.DoDisconnect();
    }
  }
}

void OutputInterpreter::EndAttempt(const std::string& /*line*/) {
  auto& session = ctx_.session;
  // One restart, however many of plink's lines tell of the refusal; the attempt's end says
  // why, and notifies when it matters.
  if (session.Refused) return;
  session.Refused = true;
  ctx_.monitor->StopPingTimer();
  session.TerminateClient(255);
}

void OutputInterpreter::NoteCause(const std::string& text) {
  auto& session = ctx_.session;
  if (session.SecretRefused && session.Cause == FailureCause::None)
    session.NoteCause(ctx_.controls["UseKeyfile"].Checked() ? FailureCause::PassphraseWrong
                                                            : FailureCause::PasswordRefused,
                      "");
  // plink's refusals of its own arguments ("plink: -L expects at least two colons ...").
  if (RefusesItsArguments(text)) {
    session.NoteCause(FailureCause::ArgumentsRefused, text);
    session.ArgumentsRefused = true;
    return;
  }
  for (const CausePhrase& p : kCausePhrases) {
    if (!Contains(text, p.text)) continue;
    if (p.cause == FailureCause::PortClosed && IsForwardRefusal(text)) continue;
    FailureCause cause = p.cause;
    // A server that hangs up before the login is done is refusing this client.
    if (cause == FailureCause::ConnectionLost && !session.LoggedIn)
      cause = FailureCause::ClosedDuringLogin;
    session.NoteCause(cause, "");
    return;
  }
}

void OutputInterpreter::Question(const std::string& raw) {
  auto& session = ctx_.session;
  const std::string line =
      platform::RemoveAllRepeated(platform::PrintableText(raw), ctx_.state.AppDir);
  ctx_.log.AddStatusLine(line);
  // Each new attempt would ask again: from here on the session waits for its user.
  session.MetQuestion = true;
  session.LastQuestion = TrimRight(line.substr(std::string(kPrefix).size()));
  AskUser(session.LastQuestion, ctx_.messages[68], false);
}

void OutputInterpreter::AskUser(const std::string& prompt, const std::string& caption,
                                bool replaces_secret) {
  auto& session = ctx_.session;
  std::string answer;
  // Room up front: a buffer that grew while the answer was typed would leave pieces behind.
  answer.reserve(1024);
  const uint32_t stops = session.StopCount;
  const bool ok = ctx_.desktop.InputPrompt("*", "Quillmarsh - " + caption, prompt, answer);
  if (!ok || session.StopCount != stops || !session.ClientRunning()) {
    platform::SecureWipe(answer);
    if (session.StopCount != stops) return;  // stopped while the question was open
    session.Outcome = SessionOutcome::NeedsUser;
    if (!replaces_secret && session.MetQuestion) {
      // Said here as well as at an attempt's end: this session ends without one.
      const std::string why = ctx_.messages.Format(69, {session.LastQuestion});
      ctx_.log.AddStatusLine(why);
      ctx_.log.ShowNotification(why);
    }
    if (!session.StopRequested) control_.DoDisconnect();
    return;
  }
  session.CredentialSent = true;
  WriteStandardIO(answer);
  // The server went on to another question: it took the secret sent before (a first PAM
  // module's password), so a refusal from here on is the answer's, not the secret's.
  if (!replaces_secret) session.SecretInFlight = false;
  if (replaces_secret) {
    // The user's new answer is the session's secret from here on; the old one was refused.
    platform::SecureWipe(session.Secret);
    session.Secret = answer;
    session.SecretRefused = false;
    session.SecretInFlight = true;
  }
  platform::SecureWipe(answer);
}

void OutputInterpreter::Credential(const std::string& line) {
  auto& session = ctx_.session;
  const bool key_session = ctx_.controls["UseKeyfile"].Checked();
  // The pass phrase only unlocks the key, so it answers only the key's own question; a
  // password question in a key session comes from the server (a refused key, or a second
  // factor after the key), which would learn the pass phrase. The password, likewise, goes
  // only to password questions.
  const bool fits = key_session ? IsKeyQuestion(line) : !AsksPassphrase(line);
  // With the agent and nothing stored, the agent was the only way in: an empty answer would
  // only cost the server a failed attempt and start the same refusal again.
  if (ctx_.controls["UseAgent"].Checked() && session.Secret.empty()) {
    ctx_.log.AddStatusLine(ctx_.messages[IsKeyQuestion(line) ? 263 : 262]);
    session.Outcome = SessionOutcome::NeedsUser;
    control_.DoDisconnect();
    return;
  }
  if (!fits) {
    ctx_.log.AddStatusLine(ctx_.messages[key_session ? 261 : 264]);
    ctx_.log.ShowNotification(ctx_.messages[key_session ? 261 : 264]);
    // Only the user can add what the server asks for: a service must not restart for it.
    session.Outcome = SessionOutcome::NeedsUser;
    control_.DoDisconnect();
    return;
  }
  const std::string who =
      ctx_.controls["Username"].Text() + "@" + ctx_.controls["SSHServer"].Text();
  if (session.SecretRefused) {
    // The same secret would only be refused again (and count against the server's limit of
    // failed logins): only the user can give another.
    AskUser(ctx_.messages.Format(key_session ? 67 : 66, {who}), ctx_.messages[key_session ? 8 : 11],
            true);
    return;
  }
  if (session.SecretInFlight) {
    // A second question before the server judged the first answer: another factor (a second
    // PAM module), which the stored secret does not answer.
    session.MetQuestion = true;
    session.LastQuestion = TrimRight(line.substr(std::string(kPrefix).size()));
    AskUser(session.LastQuestion, ctx_.messages[68], false);
    return;
  }
  ctx_.log.AddStatusLine(key_session ? ctx_.messages[1] : ctx_.messages[2]);
  session.CredentialSent = true;
  session.SecretInFlight = true;
  WriteStandardIO(session.Secret);
}

void OutputInterpreter::HostKeyQuestion(bool changed_key) {
  auto& session = ctx_.session;
  const auto& m = ctx_.messages;
  session.HostKeyPending = false;
  // plink's words, with its keys named as the box's buttons are.
  auto button = [&m](int entry) { return "\"" + platform::ReplaceAll(m[entry], "&", "") + "\""; };
  std::string text = platform::ReplaceAll(session.HostKeyText, kPrefix, "");
  text = platform::ReplaceAll(text, "Return", button(7));
  if (size_t y = text.find("\"y\""); y != std::string::npos) text.replace(y, 3, button(165));
  if (size_t n = text.find("\"n\""); n != std::string::npos) text.replace(n, 3, button(166));
  // The question in the user's language ahead of plink's own words, which stay as they are.
  text = m[changed_key ? 267 : 266] + "\r\n\r\n" + text;
  auto answer = ctx_.desktop.MessageBox(
      text, "Quillmarsh", platform::MsgIcon::None, platform::MsgButtons::YesNoCancel,
      // Enter must not accept a key that replaces a trusted one.
      changed_key ? platform::MsgResult::No : platform::MsgResult::Yes);
  if (answer == platform::MsgResult::Yes) {
    WriteStandardIO("Y");
    ctx_.log.AddStatusLine(m[3]);
  } else if (answer == platform::MsgResult::No) {
    WriteStandardIO("N");
    ctx_.log.AddStatusLine(m[4]);
  } else {
    control_.ConnectClick();
    ctx_.log.AddStatusLine(m[5]);
  }
}

void OutputInterpreter::WriteStandardIO(const std::string& s) {
  platform::ChildProcess* proc = ctx_.session.Process();
  if (!proc) return;
  // The line may hold the secret: its copy dies wiped.
  std::string line = s + "\n";
  proc->Write(line);
  ++ctx_.session.Answers;
  platform::SecureWipe(line);
}

}  // namespace qm::connection
