// What plink's lines mean. plink always runs with -v, so that its event log says when the
// login is done and what became of each forward; without it a good login and a failed forward
// both print nothing. Each phrase of plink 0.78 that the session acts on is one row here, with
// the event it stands for; a new phrase of a later plink is one more row.
#pragma once
#include <string>

namespace qm::connection {

enum class PlinkEvent {
  None,
  // The SSH connection (a TCP connection to the server) is made: the server's address follows.
  Connecting,    // "Connecting to 127.0.0.1 port 2222"
  TcpConnected,  // "Connected to 127.0.0.1"
  LoginDone,     // "Access granted"
  PasswordRefused,
  PassphraseWrong,
  LocalForwardUp,        // "Local port 8080 forwarding to 127.0.0.1:17007", also SOCKS
  LocalForwardFailed,    // the same with "failed: <why>"
  RemoteForwardUp,       // "Remote port forwarding from 127.0.0.1:64100 enabled"
  RemoteForwardRefused,  // "Remote port forwarding from 127.0.0.1:64100 refused"
  // A line of the event log that only tells what plink is doing; with Verbose off it is read,
  // not logged.
  EventLogOnly,
};

struct PlinkPhrase {
  const char* text;
  PlinkEvent event;
  bool at_start;  // the phrase opens the line (after "plink.exe: ")
};

// What a line of plink (without the "plink.exe: " prefix) means, and for forwards and the
// server's address the part it names: "8080 forwarding to 127.0.0.1:17007" for a local
// forward, "127.0.0.1:64100" for a remote one, the reason of a failed one in `why`.
struct PlinkLine {
  PlinkEvent event = PlinkEvent::None;
  std::string subject;
  std::string why;
};
PlinkLine ClassifyPlinkLine(const std::string& text);

// The listen port a forward's subject names ("127.0.0.1:64000 forwarding ..." -> 64000);
// 0 when none can be read.
int ForwardListenPort(const std::string& subject);

}  // namespace qm::connection
