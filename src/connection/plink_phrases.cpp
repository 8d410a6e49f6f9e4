/*
 * Turns one line of plink's output into an event and the parts of the line that go with it.
 * ClassifyPlinkLine takes the event of the first matching row in kPhrases, then reads the
 * remainder of forward and connect lines, which may still change that event. ForwardListenPort
 * works on the subject such a forward line yields and reads the listen port from its first word.
 * Nothing is kept between calls, so each line is judged alone.
 */
#include "connection/plink_phrases.h"

#include <cstring>

#include "platform/text.h"

namespace qm::connection {

namespace {

using E = PlinkEvent;

// First match wins: the specific rows stand before the general ones.
const PlinkPhrase kPhrases[] = {
    {"Access granted", E::LoginDone, true},
    {"Password authentication failed", E::PasswordRefused, true},
    {"Access denied", E::PasswordRefused, true},
    {"Wrong passphrase", E::PassphraseWrong, true},
    {"Local port ", E::LocalForwardUp, true},  // "... failed: why" makes it a failure
    {"Remote port forwarding from ", E::RemoteForwardUp, true},  // "enabled" or "refused"
    {"Connecting to ", E::Connecting, true},
    {"Connected to ", E::TcpConnected, true},
    // What plink does on the way, for a reader of its event log.
    {"Looking up host ", E::EventLogOnly, true},
    {"We claim version", E::EventLogOnly, true},
    {"Remote version", E::EventLogOnly, true},
    {"Using SSH protocol version", E::EventLogOnly, true},
    {"Enabling strict key exchange", E::EventLogOnly, true},
    {"Doing ", E::EventLogOnly, true},
    {"Host key fingerprint is", E::EventLogOnly, true},
    {"ssh-ed25519 ", E::EventLogOnly, true},
    {"ssh-rsa ", E::EventLogOnly, true},
    {"ecdsa-sha2-", E::EventLogOnly, true},
    {"Initialised ", E::EventLogOnly, true},
    {"Will enable ", E::EventLogOnly, true},
    {"Sent password", E::EventLogOnly, true},
    {"Sent public key signature", E::EventLogOnly, true},
    {"Offered public key", E::EventLogOnly, true},
    {"Offer of public key accepted", E::EventLogOnly, true},
    {"Reading key file", E::EventLogOnly, true},
    {"Pageant is running", E::EventLogOnly, true},
    {"Trying Pageant key", E::EventLogOnly, true},
    {"Remote debug message", E::EventLogOnly, true},
    {"Requesting remote port ", E::EventLogOnly, true},
    {"Opening connection to", E::EventLogOnly, true},
    {"Opening forwarded connection to", E::EventLogOnly, true},
    {"Forwarded port opened successfully", E::EventLogOnly, true},
    {"Received remote port", E::EventLogOnly, true},
    {"Attempting to forward remote port", E::EventLogOnly, true},
    // A forwarded connection that ended: only its local error is worth a reader's eye.
    {"Forwarded port closed due to", E::None, true},
    {"Forwarded port closed", E::EventLogOnly, true},
    {"Started a shell/command", E::EventLogOnly, true},
    {"Using keyboard-interactive authentication", E::None, true},
};

bool StartsWith(const std::string& s, const char* p) {
  // compare clamps the count to the length of s, so a line shorter than the phrase is simply
  // unequal.
  return s.compare(0, std::strlen(p), p) == 0;
}

// substr throws when the start lies past the end; here that gives an empty string instead.
std::string After(const std::string& s, size_t at) {
  return at <= s.size() ? s.substr(at) : std::string();
}

}  // namespace

PlinkLine ClassifyPlinkLine(const std::string& text) {
  PlinkLine out;
  for (const PlinkPhrase& p : kPhrases) {
    const bool hit = p.at_start ? StartsWith(text, p.text) : platform::Contains(text, p.text);
    if (!hit) continue;
    out.event = p.event;
    // Stopping here is what makes row order count: "Forwarded port closed due to" must give None
    // before the shorter "Forwarded port closed" gives EventLogOnly.
    break;
  }
  // The opening words alone cannot tell a forward that is up from one that failed, so the
  // remainder decides. A line without a row stays None with empty subject and why.
  switch (out.event) {
    case E::LocalForwardUp: {
      std::string rest = After(text, std::strlen("Local port "));
      const size_t failed = rest.find(" failed: ");
      if (failed != std::string::npos) {
        out.event = E::LocalForwardFailed;
        out.why = After(rest, failed + std::strlen(" failed: "));
        rest.resize(failed);
      } else if (!platform::Contains(rest, "forwarding")) {
        out.event = E::None;  // not one of plink's forward lines
        return out;
      }
      out.subject = rest;
      break;
    }
    case E::RemoteForwardUp: {
      std::string rest = After(text, std::strlen("Remote port forwarding from "));
      const size_t blank = rest.rfind(' ');
      if (blank == std::string::npos) {
        out.event = E::None;
        return out;
      }
      const std::string verdict = After(rest, blank + 1);
      rest.resize(blank);
      if (verdict == "refused")
        out.event = E::RemoteForwardRefused;
      else if (verdict != "enabled")
        out.event = E::None;
      // An unknown verdict leaves the event None, yet the subject is still filled in.
      out.subject = rest;
      break;
    }
    case E::Connecting: {
      // "Connecting to 127.0.0.1 port 2222": the address and port, as the user wrote them.
      std::string rest = After(text, std::strlen("Connecting to "));
      const size_t port = rest.rfind(" port ");
      out.subject = port == std::string::npos
                        ? rest
                        : rest.substr(0, port) + ":" + After(rest, port + std::strlen(" port "));
      break;
    }
    default:
      break;
  }
  return out;
}

int ForwardListenPort(const std::string& subject) {
  // "8080 forwarding ...", "127.0.0.1:8080 forwarding ...", "[::1]:8080 ...", "7070 SOCKS ..."
  std::string listen = subject.substr(0, subject.find(' '));
  // The last colon is the one before the port, since an IPv6 address has colons of its own.
  const size_t colon = listen.rfind(':');
  if (colon != std::string::npos) listen = listen.substr(colon + 1);
  auto port = platform::ParseDecimal(listen);
  // The range is checked before the narrowing cast; "70000" gives 0, as does text that is no
  // number.
  return port && *port > 0 && *port <= 65535 ? static_cast<int>(*port) : 0;
}

}  // namespace qm::connection
