#include "connection/output_interpreter.h"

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
}  // namespace

void OutputInterpreter::ProcessStandardIO() {
  platform::ChildProcess* proc = ctx_.session.Process();
  if (!proc) return;
  std::string buffer;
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
  // The unfinished last line (a prompt waiting for its answer) is interpreted now.
  if (start < buffer.size()) InterpretLine(kPrefix + buffer.substr(start));
}

void OutputInterpreter::InterpretLine(const std::string& raw) {
  if (raw == kPrefix) return;
  auto& c = ctx_.controls;
  auto& session = ctx_.session;
  const auto& m = ctx_.messages;
  const std::string line = platform::RemoveAllRepeated(raw, ctx_.state.AppDir);
  if (c["ConnectionFilter"].Checked())
    for (const char* phrase : kConnectionPhrases)
      if (Contains(line, phrase)) return;
  ctx_.log.AddStatusLine(line);

  if (Contains(line, "refused") && !IsForwardRefusal(line)) {
    ctx_.log.ShowNotification(line);
    SetConnectCaption(ctx_, m[41]);
    ctx_.monitor->Refused(line);
    ctx_.monitor->StopPingTimer();
    session.TerminateClient(255);
  } else if (Contains(line, "Too many authentication failures")) {
    control_.DoDisconnect();
  } else if (Contains(line, "FATAL ERROR")) {
    ctx_.log.ShowNotification(line);
  } else if (Contains(line, "Passphrase for key") ||
             Contains(platform::AsciiUpper(line), "PASSWORD:")) {
    ctx_.log.AddStatusLine(c["UseKeyfile"].Checked() ? m[1] : m[2]);
    session.CredentialSent = true;
    WriteStandardIO(session.Secret);
  } else if (Contains(line, "The server's host key is not cached in the registry.") ||
             Contains(line, "host key is not cached") ||
             Contains(line, "WARNING - POTENTIAL SECURITY BREACH")) {
    session.HostKeyPending = true;
    session.HostKeyText = line + " ";
  } else if (session.HostKeyPending &&
             (Contains(line, "Store key in cache?") || Contains(line, "Update cached key?"))) {
    HostKeyQuestion();
  } else if (session.HostKeyPending) {
    session.HostKeyText += line + " ";
  } else if (Contains(line, "Wrong passphrase")) {
    // plink asks again without limit; the same wrong secret would be sent for ever.
    if (++session.WrongPassphrases >= 3) {
      ctx_.log.ShowNotification(line);
      control_.DoDisconnect();
    }
  }
}

void OutputInterpreter::HostKeyQuestion() {
  auto& session = ctx_.session;
  const auto& m = ctx_.messages;
  session.HostKeyPending = false;
  std::string text = platform::ReplaceAll(session.HostKeyText, kPrefix, "");
  text = platform::ReplaceAll(text, "Return", "\"Cancel\"");
  if (size_t y = text.find("\"y\""); y != std::string::npos) text.replace(y, 3, "\"Yes\"");
  if (size_t n = text.find("\"n\""); n != std::string::npos) text.replace(n, 3, "\"No\"");
  auto answer =
      ctx_.desktop.MessageBox(text, "Quillmarsh", platform::MsgIcon::None,
                              platform::MsgButtons::YesNoCancel, platform::MsgResult::Yes);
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
  if (platform::ChildProcess* proc = ctx_.session.Process()) proc->Write(s + "\n");
}

}  // namespace qm::connection
