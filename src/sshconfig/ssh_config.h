// What OpenSSH already knows about a host, read through OpenSSH's own tools: `ssh -G` for
// the configuration (Include, Match and defaults applied exactly as ssh applies them),
// `ssh-keygen -F` and `-l` for known host keys, `puttygen` to convert a private key. There is
// no ssh_config parser here.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/message_table.h"

namespace qm::sshconfig {

// `ssh -G` output: one "keyword value" line per option, keywords in small letters; options
// given several times (forwards, identity files) repeat.
using Options = std::vector<std::pair<std::string, std::string>>;
Options ParseResolved(const std::string& text);

// The concrete names of the Host lines of an ssh_config text (no patterns, no negations), in
// order, each once. Include and Match are not followed: the names are only offered to choose
// from; what a name means is always ssh -G's answer.
std::vector<std::string> ConcreteHostNames(const std::string& text);

// One profile's worth of a resolved host, in the settings' own forms.
struct Mapped {
  std::string host, port, user;
  std::vector<std::string> local_tunnels, remote_tunnels;
  bool socks = false;
  std::string socks_port;
  bool compression = false;
  std::vector<std::string> identity_files;  // in ssh's order, "~" and tokens expanded
  std::string proxy_jump;                   // one hop as ssh -G gives it; empty: none
  std::string host_key_alias;
  std::vector<std::string> known_hosts_files;
  // For the user, in the words of the table MapResolved was given.
  std::vector<std::string> carried;   // "Keyword value -> Key=value"
  std::vector<std::string> left_out;  // "Keyword value: why"
};

struct Local {
  std::string home;  // for "~" and %d
  std::string user;  // for %u
};
Mapped MapResolved(const Options& options, const Local& local, const settings::MessageTable& m);

// "8080 [127.0.0.1]:80" (ssh -G's form of a forward) as a tunnel line "8080:127.0.0.1:80";
// nullopt with `why` (in m's words) for what a tunnel line cannot say (Unix sockets, remote
// SOCKS).
std::optional<std::string> ForwardLine(const std::string& value, std::string* why,
                                       const settings::MessageTable& m);

// The name known_hosts files this host under: "host", or "[host]:port" off port 22.
std::string KnownHostName(const std::string& host, const std::string& port);

// The runs of the outside tools. `config` is the ssh_config file to read instead of the
// user's (ssh -F), empty for ssh's own choice. Their errors and notes are in the words of
// `messages`.
struct Tools {
  std::string config;
  std::string ssh = "ssh", ssh_keygen = "ssh-keygen", puttygen = "puttygen";
  const settings::MessageTable* messages = &settings::MessageTable::BuiltIn();
};
// `ssh -G host` (with -l/-p when given); nullopt with `error` when ssh fails.
std::optional<Options> Resolve(const Tools& tools, const std::string& host, std::string* error,
                               const std::string& user = "", const std::string& port = "");

struct HostKeys {
  std::vector<std::string> fingerprints;  // "SHA256:...", one per key found
  std::vector<std::string> notes;         // revoked keys, CA lines: left-out lines, not pinned
};
HostKeys FindHostKeys(const Tools& tools, const std::vector<std::string>& known_hosts_files,
                      const std::string& name);

enum class KeyState { Plain, Encrypted, Unreadable };
// Whether the private key needs a pass phrase (or is no key puttygen reads).
KeyState ProbeKey(const Tools& tools, const std::string& path, std::string* error);
// Converts the key into a PuTTY key at `out` (mode 0600), encrypted with the same pass phrase
// (empty: none). The pass phrase travels through a pipe, never a command line or a file.
bool ConvertKey(const Tools& tools, const std::string& path, const std::string& passphrase,
                const std::string& out, std::string* error);

}  // namespace qm::sshconfig
