// The client command line and the session's Prepare step: lock the settings, obtain a
// missing password or pass phrase, save the settings, build and log the one command line
// every attempt of the session launches.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "connection/context.h"

namespace qm::connection {

struct CommandLineInputs {
  std::string app_dir;
  std::string profile_prefix;
  std::string executable;  // the Executable setting; empty for the default client
  std::string default_executable;
  // Why AppDir's plink or the directory itself is not to be trusted; empty when it is.
  std::string untrusted_app_dir;
  std::string server, port, user, arguments;
  bool compression = false;
  bool socks = false;
  std::string socks_port;
  bool use_keyfile = false;
  std::string full_path_keyfile;
  std::vector<std::string> local_tunnels, remote_tunnels;
  bool echo_ping = false, loop_ping = false;
  std::string ping_port, echo_port;
  bool verbose = false;
  bool use_agent = false;
  std::string host_keys;  // fingerprints for -hostkey, blank-separated
  std::string proxy_jump, jump_host_keys;
  // The texts of the refusals; the built-in ones without it.
  const settings::MessageTable* messages = nullptr;
};

inline const settings::MessageTable& Texts(const CommandLineInputs& in) {
  return in.messages ? *in.messages : settings::MessageTable::BuiltIn();
}

// Why a session through the jump host cannot be built (a piece the proxy command, which plink
// hands to a shell, cannot carry safely); nullopt when it can, with the command in `command`.
std::optional<std::string> ProxyCommand(const CommandLineInputs& in, const std::string& exe,
                                        std::string* command);
// The private-key format a key file is in when it is no PuTTY key plink can use ("OpenSSH",
// "PEM"); empty for a PuTTY key or a file that cannot be read.
std::string ForeignKeyFormat(const std::string& path,
                             const settings::MessageTable& m = settings::MessageTable::BuiltIn());
// The status line for such a key.
std::string ForeignKeyLine(const std::string& path, const std::string& format,
                           const settings::MessageTable& m = settings::MessageTable::BuiltIn());

// plink's options that carry a password (or the file that holds one) on the command line,
// where every local user can read it. The first one the optional arguments hold, if any.
std::optional<std::string> PasswordOption(const std::string& arguments);
// Why a session with such an option does not start; `field` is the password field's label.
std::string PasswordOptionRefusal(
    const std::string& option, const std::string& field,
    const settings::MessageTable& m = settings::MessageTable::BuiltIn());

// The client's default path: AppDir + "plink" when that file exists, else "plink" on PATH.
// A plink that other users can change, or in a directory they can change, is not launched:
// then "plink" on PATH, and `untrusted` says why (also when AppDir holds no plink at all).
std::string DefaultExecutable(const std::string& app_dir, std::string* untrusted = nullptr,
                              const settings::MessageTable& m = settings::MessageTable::BuiltIn());
// Builds the command line and, into `argv`, the arguments the client is launched with;
// nullopt (and `error`) when the ping port cannot form one or a value holds a NUL character.
std::optional<std::string> BuildCommandLine(const CommandLineInputs& in, std::string* error,
                                            std::vector<std::string>* argv = nullptr);
// The copy shown in the log: every occurrence of the program directory removed.
std::string LoggedCommandLine(const std::string& command_line, const std::string& app_dir);
CommandLineInputs InputsFromSettings(ConnectionContext& ctx);

// Runs on the main thread before the first attempt. Returns the command line and fills
// `argv` with the arguments to launch; when it returns with StopRequested set, no attempt
// is to be made.
std::string Prepare(ConnectionContext& ctx, SessionControl& control,
                    std::vector<std::string>& argv);

}  // namespace qm::connection
