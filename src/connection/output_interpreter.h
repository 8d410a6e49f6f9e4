// The program's side of the dialogue with plink: cut its output into lines, log them, answer
// the prompt the client waits on with the secret it asks for, turn host-key warnings into a
// Yes/No/Cancel question, notify fatal errors, force a reconnection on refused connections.
#pragma once
#include <atomic>
#include <string>

#include "connection/context.h"

namespace qm::connection {

// Said when the client asks for a secret of the other kind than the profile holds: the key
// session's pass phrase must not go to a server's password question, nor the password to a
// key the profile does not name.
// These are the built-in texts of entries 261 to 264, which the session shows.
inline constexpr const char* kPasswordNotHeldLine =
    "The server asks for a password, which this profile does not hold (it holds the pass "
    "phrase of its private key); the pass phrase was not sent and the session was ended";
inline constexpr const char* kAgentNoKeyLine =
    "The server asks for a password, but the SSH agent holds no key this server accepts "
    "(\"Log in with SSH agent\" is ticked and no password is stored); nothing was sent and the "
    "session was ended";
inline constexpr const char* kAgentNoPassphraseLine =
    "The client asks for the pass phrase of the private key, which this profile does not hold "
    "and the SSH agent does not offer (\"Log in with SSH agent\" is ticked); nothing was sent "
    "and the session was ended";
inline constexpr const char* kPassphraseNotHeldLine =
    "The client asks for the pass phrase of a private key, which this profile does not hold "
    "(\"Use Private Key\" is not ticked); the password was not sent and the session was ended";

class OutputInterpreter {
 public:
  OutputInterpreter(ConnectionContext& ctx, SessionControl& control)
      : ctx_(ctx), control_(control) {}

  // Reads and interprets everything the client has written so far (main thread). A finished
  // line is interpreted at once; an unfinished last piece is answered when it is a prompt
  // and otherwise kept until its line completes.
  void ProcessStandardIO();
  // One finished line (the client's, or one of the worker's own): logged and acted on, but
  // never answered, however much it looks like a prompt.
  void InterpretLine(const std::string& line);
  // The unfinished last piece of output, which the client is waiting on: a prompt here is
  // answered.
  void InterpretPrompt(const std::string& line);
  // Sends one answer line; plink reads up to LF and keeps a CR, so the line ends in LF.
  void WriteStandardIO(const std::string& s);

  // A kept unfinished piece (main thread; the flag may be read by the worker).
  bool HasPartialLine() const { return has_partial_; }
  // At the end of each of the worker's polls: a piece that stayed unfinished through a whole
  // poll is logged as a line of its own (a question the program does not know, say).
  void PollEnded();
  // The client has ended: what it left unfinished is logged as a line.
  void FlushPartialLine();
  // A new client starts with nothing kept.
  void ResetForAttempt();

  // How long a batch that stops mid-line waits for the rest of it (plink writes a prompt in
  // many small pieces within a few milliseconds).
  static constexpr uint32_t kPartialLinePauseMs = 30;
  static constexpr int kPartialLineLooks = 3;

 private:
  void Interpret(const std::string& raw, bool waiting);
  void Credential(const std::string& line);
  // A refusal of the connection, the login or a forward: notified once, and the client is
  // ended so that the retry rules decide.
  void EndAttempt(const std::string& line);
  // Remembers why the attempt is failing, from plink's words.
  void NoteCause(const std::string& text);
  // A question plink waits on that the profile holds no answer for.
  void Question(const std::string& raw);
  // Asks the user; the answer goes to the client and nowhere else (a refused secret's
  // replacement becomes the session's secret). No answer ends the session as needing its user.
  void AskUser(const std::string& prompt, const std::string& caption, bool replaces_secret);
  void HostKeyQuestion(bool changed_key);
  void KeepPartial(std::string piece);
  ConnectionContext& ctx_;
  SessionControl& control_;
  std::string partial_;
  bool partial_seen_at_poll_end_ = false;
  std::atomic<bool> has_partial_{false};
};

}  // namespace qm::connection
