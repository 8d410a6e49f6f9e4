// quillmarsh-import HOST [PROFILE]: makes a profile from what OpenSSH already knows about
// HOST (its ssh_config entry as `ssh -G` resolves it, its key from known_hosts, its private
// key converted for plink), so that a tunnel needs no retyping and no first run in a terminal.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/carried_texts.h"
#include "app/startup.h"
#include "platform/files.h"
#include "platform/secrets.h"
#include "platform/text.h"
#include "settings/app_dir_texts.h"
#include "settings/ini_file.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "sshconfig/ssh_config.h"

namespace {
std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

// One line of standard input, without echo at a terminal.
std::string ReadPassphrase(const std::string& prompt) {
  // Input from a pipe or a file is read without a prompt, and the terminal calls, which would fail
  // there, are skipped.
  const bool tty = isatty(STDIN_FILENO) == 1;
  termios old{};
  if (tty) {
    std::cerr << prompt;
    tcgetattr(STDIN_FILENO, &old);
    termios quiet = old;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string phrase;
  // Room up front: a phrase that outgrew its buffer would be moved to a larger one and leave a
  // copy in freed memory, out of reach of the wipe in main.
  phrase.reserve(4096);
  std::getline(std::cin, phrase);
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    // The user's Enter was not echoed, so the cursor is still on the prompt's line.
    std::cerr << "\n";
  }
  return phrase;
}

// The name ends up as an argument of ssh, where a leading dash would read as an option. Blanks and
// control characters are refused too; bytes above 127 pass.
bool SafeHost(const std::string& host) {
  if (host.empty() || host[0] == '-') return false;
  for (unsigned char ch : host)
    if (ch <= 32 || ch == 127) return false;
  return true;
}
}  // namespace

// Works in three stages: check the arguments and the target profile, gather what ssh knows about
// the host, then write the settings and the two tunnel lists. Bad arguments end with 2, other
// failures with 1. The converted key file is written during the second stage, before the settings
// that refer to it.
int main(int argc, char** argv) {
  qm::platform::ForbidDumps();
  std::vector<std::string> args(argv + 1, argv + argc);
  // What the tool says, its help included, is in the language the programs use (the tray
  // shows it in a box).
  const qm::settings::MessageTable msg = qm::app::ChosenMessages();
  constexpr int kUsage = 443;
  if (auto status = qm::app::AnswerInfoOption(args, "quillmarsh-import", msg[kUsage]))
    return *status;
  bool force = false;
  qm::sshconfig::Tools tools;
  tools.messages = &msg;
  std::vector<std::string> names;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--force") {
      force = true;
    } else if (args[i] == "--config" && i + 1 < args.size()) {
      // The increment steps over the value so that it is not taken for a host. A "--config" that
      // comes last has no value and falls through to the branch that refuses unknown options.
      tools.config = args[++i];
    } else if (args[i] == "--") {
      // After "--" the rest are names even with a leading dash, though SafeHost still refuses such
      // a host.
      names.insert(names.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (!args[i].empty() && args[i][0] == '-') {
      std::cerr << "quillmarsh-import: " << msg.Format(435, {args[i]}) << "\n"
                << qm::app::TerminalText(msg[kUsage]) << "\n";
      return 2;
    } else {
      names.push_back(args[i]);
    }
  }
  if (names.empty() || names.size() > 2) {
    std::cerr << qm::app::TerminalText(msg[kUsage]) << "\n";
    return 2;
  }
  std::string no_dir;
  const auto app_dir = qm::settings::ResolveAppDir(msg, &no_dir);
  if (!app_dir) {
    std::cerr << "quillmarsh-import: " << no_dir << "\n";
    return 1;
  }
  const std::string host = names[0];
  if (!SafeHost(host)) {
    std::cerr << "quillmarsh-import: " << msg.Format(218, {host}) << "\n";
    return 2;
  }
  // Without a second name the host names the profile: "Web1" gives "web1". A host that makes no
  // acceptable profile name needs the second argument.
  std::string profile = qm::platform::AsciiLower(names.size() == 2 ? names[1] : host);
  if (!qm::settings::IsSafeProfileName(profile) || profile.empty()) {
    std::cerr << "quillmarsh-import: " << msg.Format(219, {profile}) << "\n";
    return 2;
  }
  qm::settings::ProgramState state;
  state.AppDir = *app_dir;
  // The default profile's files carry no prefix; "web1" gives "web1-", and so "web1-keyfile.ppk"
  // further down.
  state.ProfilePrefix = profile == "default" ? "" : profile + "-";
  const std::string settings_path = qm::settings::SettingsPath(state);
  // Checked before the pass phrase is asked for or a key converted, so a refusal leaves the
  // existing profile as it was.
  if (qm::platform::FileExists(settings_path) && !force) {
    std::cerr << "quillmarsh-import: " << msg.Format(217, {profile, settings_path}) << "\n";
    return 1;
  }

  std::string error;
  auto options = qm::sshconfig::Resolve(tools, host, &error);
  if (!options) {
    std::cerr << "quillmarsh-import: " << error << "\n";
    return 1;
  }
  qm::sshconfig::Local local;
  if (const char* home = std::getenv("HOME")) local.home = home;
  if (const char* user = std::getenv("USER")) local.user = user;
  auto m = qm::sshconfig::MapResolved(*options, local, msg);

  // The server's key, as ssh would look it up.
  auto keys = qm::sshconfig::FindHostKeys(
      tools, m.known_hosts_files,
      qm::sshconfig::KnownHostName(m.host_key_alias.empty() ? m.host : m.host_key_alias, m.port));
  // From here a missing host key, jump host or private key does not end the import: what was found
  // goes to carried, what was not to left_out, and both are printed at the end.
  for (const auto& note : keys.notes) m.left_out.push_back(note);
  if (!keys.fingerprints.empty())
    m.carried.push_back(msg.Format(432, {Join(keys.fingerprints)}));
  else
    m.left_out.push_back(msg.Format(220, {m.host}));

  // The jump host is resolved as ssh resolves it: by its own entry.
  std::string jump, jump_keys;
  if (!m.proxy_jump.empty()) {
    std::string spec = m.proxy_jump, juser, jport;
    if (size_t at = spec.rfind('@'); at != std::string::npos) {
      juser = spec.substr(0, at);
      spec = spec.substr(at + 1);
    }
    if (size_t colon = spec.rfind(':'); colon != std::string::npos) {
      jport = spec.substr(colon + 1);
      spec = spec.substr(0, colon);
    }
    // ssh -G writes an address with a port in brackets ("user@[127.0.0.1]:22037"); ssh -G
    // reads the address without them.
    if (spec.size() > 2 && spec.front() == '[' && spec.back() == ']')
      spec = spec.substr(1, spec.size() - 2);
    auto jopts =
        SafeHost(spec) ? qm::sshconfig::Resolve(tools, spec, &error, juser, jport) : std::nullopt;
    if (!jopts) {
      m.left_out.push_back(msg.Format(224, {m.proxy_jump, error}));
    } else {
      auto jm = qm::sshconfig::MapResolved(*jopts, local, msg);
      jump = (jm.user.empty() ? "" : jm.user + "@") + jm.host + ":" + jm.port;
      auto jk = qm::sshconfig::FindHostKeys(
          tools, jm.known_hosts_files,
          qm::sshconfig::KnownHostName(jm.host_key_alias.empty() ? jm.host : jm.host_key_alias,
                                       jm.port));
      jump_keys = Join(jk.fingerprints);
      m.carried.push_back("ProxyJump " + m.proxy_jump + " -> ProxyJump=" + jump +
                          (jump_keys.empty() ? "" : ", JumpHostKey=" + jump_keys));
      if (jump_keys.empty()) m.left_out.push_back(msg.Format(221, {jm.host}));
    }
  }

  // The first private key that exists, converted.
  bool use_keyfile = false, blank_phrase = false;
  const std::string keyfile = state.AppDir + state.ProfilePrefix + "keyfile.ppk";
  for (const auto& path : m.identity_files) {
    // ssh also lists default identity files that may not exist, so a missing one is passed over
    // without a note. The first that exists decides: if it cannot be read or converted, the loop
    // ends and UseKeyfile stays 0.
    if (!qm::platform::FileExists(path)) continue;
    auto kind = qm::sshconfig::ProbeKey(tools, path, &error);
    if (kind == qm::sshconfig::KeyState::Unreadable) {
      m.left_out.push_back(msg.Format(222, {path, error}));
      break;
    }
    std::string phrase;
    if (kind == qm::sshconfig::KeyState::Encrypted)
      phrase = ReadPassphrase(msg.Format(225, {path}));
    const bool ok = qm::sshconfig::ConvertKey(tools, path, phrase, keyfile, &error);
    // Wiped before the result is looked at, so the failure path does not keep the phrase either.
    qm::platform::SecureWipe(phrase);
    if (!ok) {
      m.left_out.push_back(msg.Format(223, {path, error}));
      break;
    }
    use_keyfile = true;
    // A key without a pass phrase needs no question before each session.
    blank_phrase = kind == qm::sshconfig::KeyState::Plain;
    m.carried.push_back(kind == qm::sshconfig::KeyState::Encrypted
                            ? msg.Format(433, {path, keyfile})
                            : "IdentityFile " + path + " -> " + keyfile + ", UseKeyfile=1");
    break;
  }
  // An agent that runs now is taken for the way in; without one, the profile asks.
  const char* agent = std::getenv("SSH_AUTH_SOCK");
  // A variable that is set but empty counts as no agent. Nothing connects to the socket here.
  const bool use_agent = agent && *agent;
  if (use_agent) m.carried.push_back(msg[434]);

  // A new profile's probes get loopback ports no other profile uses; a replaced one keeps its.
  const bool is_new = !qm::platform::FileExists(settings_path);
  // is_new has to be settled before the first write, after which the file may exist and a new
  // profile would pass for a replaced one.
  qm::settings::IniFile ini(settings_path);
  if (is_new && !ini.WriteString(qm::settings::kSection, "PINGPort",
                                 qm::settings::UnusedPingPort(state.AppDir))) {
    std::cerr << msg.Format(177, {ini.Path()}) << "\n";
    return 1;
  }
  const bool written =
      ini.WriteStrings(qm::settings::kSection, {{"Host", m.host},
                                                {"Port", m.port},
                                                {"Username", m.user},
                                                {"Compression", m.compression ? "1" : "0"},
                                                {"UseSOCKS", m.socks ? "1" : "0"},
                                                {"SOCKSPort", m.socks ? m.socks_port : "7070"},
                                                {"UseKeyfile", use_keyfile ? "1" : "0"},
                                                {"UseAgent", use_agent ? "1" : "0"},
                                                {"UseBlankPhrase", blank_phrase ? "1" : "0"},
                                                {"HostKey", Join(keys.fingerprints)},
                                                {"ProxyJump", jump},
                                                {"JumpHostKey", jump_keys}});
  if (!written || !ini.Sync()) {
    std::cerr << msg.Format(177, {ini.Path()}) << "\n";
    return 1;
  }
  // An empty list still writes an empty file, which removes the tunnels of a profile being
  // replaced.
  auto write_list = [&](const std::vector<std::string>& lines, const char* name) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    const std::string path = state.AppDir + state.ProfilePrefix + name;
    if (!qm::platform::WriteFileAtomic(path, text, 0644)) {
      std::cerr << msg.Format(177, {path}) << "\n";
      return false;
    }
    return true;
  };
  // A failure on the first list skips the second. The settings written above stay in place, so the
  // next attempt needs --force.
  if (!write_list(m.local_tunnels, qm::settings::kLocalPortsFile) ||
      !write_list(m.remote_tunnels, qm::settings::kRemotePortsFile))
    return 1;

  std::cout << msg.Format(215, {host, profile, settings_path}) << "\n";
  for (const auto& line : m.carried) std::cout << "  " << line << "\n";
  // Parts left out are reported but do not change the exit status: the profile exists and can be
  // completed by hand.
  if (!m.left_out.empty()) {
    std::cout << msg[216] << "\n";
    for (const auto& line : m.left_out) std::cout << "  " << line << "\n";
  }
  return 0;
}
