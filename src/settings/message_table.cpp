#include "settings/message_table.h"

namespace qm::settings {

namespace {
struct Added {
  int n;
  const char* text;
};
// The entries after the original table, by number (see the header for the subjects).
const Added kAdded[] = {
    {0, nullptr},  // keeps the table valid while a subject has no entry yet
    // What the session learns from plink.
    {62, "The server %1 accepted the connection but did not complete an SSH login within %2 s"},
    {63, "The server %1 did not answer within %2 s"},
    {64, "The server refused the password; it is not sent again"},
    {65, "The pass phrase of the private key is wrong; it is not sent again"},
    {66, "The server refused the password. Enter the password for %1"},
    {67, "The pass phrase was wrong. Enter the pass phrase for %1"},
    {68, "Question from the server"},
    {69,
     "The server asked \"%1\", which only you can answer: the tunnel is not started again "
     "on its own; connect again to answer it"},
    {70, "Local port %1 is already in use by %2 (pid %3): the tunnel was not started"},
    {71,
     "Local port %1 is already in use by another user's program: the tunnel was not "
     "started"},
    {72, "The local forward %1 could not listen: %2"},
    {73, "The server refused the remote forward from %1: the port is in use on the server"},
    {74,
     "The server may still hold the port for its session from an earlier outage; setting "
     "ClientAliveInterval (for example 30) in the server's sshd_config ends such sessions. "
     "Trying again in %1 s"},
    {75, "%1 of %2 forwards up"},
    {76,
     "The server may still hold loopback port %1 for the session that stopped answering; "
     "probing through port %2 instead"},
    {77,
     "The server refused the stored password and there is no terminal to ask for another: "
     "store the right one with \"%1\""},
    {78,
     "The stored pass phrase of the private key is wrong and there is no terminal to ask "
     "for another: store the right one with \"%1\""},
    {79,
     "The server asks \"%1\" and there is no terminal to answer it: start %2 in a "
     "terminal to answer it"},
    // Failures in the user's words, retries, notifications.
    {100, "reconnecting in %1 s (attempt %2 of %3)"},
    {101, "reconnecting in %1 s"},
    {102, "Reconnect now"},
    {103,
     "The name %1 cannot be found: check the server's name in Settings, or the network's name "
     "service"},
    {104, "Nothing answers on %1: is the SSH server running there, and is the port right?"},
    {105,
     "%1 cannot be reached (no route, or the connection timed out): check the network, a VPN or a "
     "firewall"},
    {106,
     "The server %1 closed the connection during the login: it may refuse this client after too "
     "many failed logins (a ban, fail2ban) or too many logins at once (MaxStartups)"},
    {107, "The server refused the password for %1: enter the right one in Settings"},
    {108, "The pass phrase of the private key is wrong: enter the right one in Settings"},
    {109,
     "The server %1 refused the private key: add its public key to the server's authorized_keys, "
     "or choose another key"},
    {110,
     "The host key of %1 has changed and was not accepted: ask the server's administrator whether "
     "the change is expected before you accept it"},
    {111,
     "A local port of a forward is in use here (%1): end that program or choose another port in "
     "Tunnels"},
    {112,
     "The server holds the port of the remote forward %1: set ClientAliveInterval in the server's "
     "sshd_config, or choose another port in Tunnels"},
    {113,
     "%1 accepted the connection but did not complete an SSH login: is it an SSH server, and is "
     "the port right?"},
    {114, "%1 did not answer: check the network, a VPN or a firewall"},
    {115,
     "plink refused its arguments (%1): correct the tunnel line or the optional arguments in "
     "Settings"},
    {116, "The connection to %1 was lost"},
    {117, "The tunnel to %1 stopped carrying traffic (its probes were lost)"},
    {118, "The tunnel to %1 is back"},
    {119, "Gave up after %1 attempts: %2"},
    {120, "The tunnel to %1 is down: %2"},
    {121, "The connection to %1 ended"},
    {122, "Quillmarsh - Tunnel back"},
    {123, "Connect again once it is fixed"},
    // Tunnel lines checked before a launch: the line, then what is wrong with it.
    {130, "Local tunnel line %1 \"%2\": %3"},
    {131, "Remote tunnel line %1 \"%2\": %3"},
    {132, "it is not of the form [listen-IP:]listen-port:host:port (an IPv6 address in brackets)"},
    {133, "%1 is not a port number from 1 to 65535"},
    {134, "the listen port %1 is used by line %2 already"},
    {135, "the listen port %1 is the SOCKS port"},
    {136, "the listen port %1 is the ping port, which the probes use"},
    {137, "the listen port %1 is the loopback responder's (the ping port + 1)"},
    {138, "%1; the session was not started: correct the line on the Tunnels tab"},
    {139, "The settings were saved. Correct these tunnel lines before you connect:"},
    {140, "%1; the session was not started: correct the line in %2"},
    // The numeric fields.
    {141, "%1 is too large: the largest value is %2"},
    // The password's move into the keyring.
    {142, "The password stays in the settings file: %1."},
    {143, "the keyring is not available"},
    {144, "the keyring did not take it (%1)"},
    {145, "the keyring cannot be used (%1)"},
    {146, "unable to write to %1"},
    {147, "(kept in the keyring)"},
};
}  // namespace

void MessageTable::SetBuiltIn() {
  static const char* const kBuiltIn[] = {
      "Error",                                                                           // 0
      "Sending passphrase",                                                              // 1
      "Sending password",                                                                // 2
      "Yes, store key in registry",                                                      // 3
      "Accept key but do not store key in registry",                                     // 4
      "User canceled connection",                                                        // 5
      "OK",                                                                              // 6
      "Cancel",                                                                          // 7
      "Passphrase Needed",                                                               // 8
      "Enter passphrase for ",                                                           // 9
      "Allow Blank Passphrase?",                                                         // 10
      "Password Needed",                                                                 // 11
      "Enter password for ",                                                             // 12
      "Using executable",                                                                // 13
      "Using arguments",                                                                 // 14
      "Using keyfile",                                                                   // 15
      "Launching",                                                                       // 16
      "Using blank pass phrase",                                                         // 17
      "Disco&nnect",                                                                     // 18
      "Launching executable",                                                            // 19
      "Connecting to",                                                                   // 20
      "Connected to",                                                                    // 21
      "Connection is stable",                                                            // 22
      "FATAL ERROR: Error launching executable",                                         // 23
      "Disconnected",                                                                    // 24
      "Reconnecting in",                                                                 // 25
      "second(s)",                                                                       // 26
      "attempt",                                                                         // 27
      "of",                                                                              // 28
      "FATAL ERROR: SSH connection was terminated unexpectedly",                         // 29
      "Disconnected",                                                                    // 30
      "Done",                                                                            // 31
      "Co&nnect",                                                                        // 32
      "Show",                                                                            // 33
      "Hide",                                                                            // 34
      "Click to visit Authors Website",                                                  // 35
      "About Quillmarsh",                                                                // 36
      "Switched to profile",                                                             // 37
      "Profile",                                                                         // 38
      "Local",                                                                           // 39
      "Remote",                                                                          // 40
      "Connect",                                                                         // 41
      "Manually terminated",                                                             // 42
      "Passphrase",                                                                      // 43
      "Password",                                                                        // 44
      "Value can not be blank and must be between 1 and ",                               // 45
      "Resetting to default of ",                                                        // 46
      "Create Profile",                                                                  // 47
      "Name for Profile",                                                                // 48
      "Hostname, IP Address or Saved Putty Session Name",                                // 49
      "Max length 100 characters",                                                       // 50
      "Slow Poll Rate to once a second (Note: makes application GUI less responsive!)",  // 51
      "In Seconds",                                                                      // 52
      "File must be named keyfile.ppk",                                                  // 53
      "Show all plink.exe messages",                                                     // 54
      "Strip Port Connection Messages from Status Window",                               // 55
      "Close Quillmarsh?",                                                               // 56
  };
  static_assert(sizeof(kBuiltIn) / sizeof(kBuiltIn[0]) == 57);
  for (int i = 0; i <= 56; ++i) entries_[static_cast<size_t>(i)] = kBuiltIn[i];
  entries_[61] = "Missed too many pings, restarting";
  for (const Added& a : kAdded)
    if (a.text) entries_[static_cast<size_t>(a.n)] = a.text;
}

bool MessageTable::InUse(int n) {
  if (n >= 0 && n < kOriginalSize) return true;
  for (const Added& a : kAdded)
    if (a.text && a.n == n) return true;
  return false;
}

std::string MessageTable::Format(int n, std::initializer_list<std::string> values) const {
  return FormatText((*this)[n], values);
}

std::string MessageTable::FormatText(const std::string& text,
                                     std::initializer_list<std::string> values) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '%' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (next >= '1' && next <= '9' && static_cast<size_t>(next - '1') < values.size()) {
        out += *(values.begin() + (next - '1'));
        ++i;
        continue;
      }
    }
    out += ch;
  }
  return out;
}

bool MessageTable::Set(int n, const std::string& text) {
  if (n < 0 || n >= kSize) return false;
  entries_[static_cast<size_t>(n)] = text;
  return true;
}

}  // namespace qm::settings
