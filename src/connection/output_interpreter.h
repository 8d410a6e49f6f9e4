// The program's side of the dialogue with plink: cut its output into lines, log them, answer
// password and pass-phrase prompts with the session's secret, turn host-key warnings into a
// Yes/No/Cancel question, notify fatal errors, force a reconnection on refused connections.
#pragma once
#include <string>

#include "connection/context.h"

namespace qm::connection {

class OutputInterpreter {
 public:
  OutputInterpreter(ConnectionContext& ctx, SessionControl& control)
      : ctx_(ctx), control_(control) {}

  // Reads and interprets everything the client has written so far (main thread).
  void ProcessStandardIO();
  void InterpretLine(const std::string& line);
  // Sends one answer line; plink reads up to LF and keeps a CR, so the line ends in LF.
  void WriteStandardIO(const std::string& s);

  // How long a batch that stops mid-line waits for the rest of it (plink writes a prompt in
  // many small pieces within a few milliseconds).
  static constexpr uint32_t kPartialLinePauseMs = 30;
  static constexpr int kPartialLineLooks = 3;

 private:
  void HostKeyQuestion();
  ConnectionContext& ctx_;
  SessionControl& control_;
};

}  // namespace qm::connection
