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
