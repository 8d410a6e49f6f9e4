#include "connection/command_line.h"

#include <cctype>
#include <cstring>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"
#include "settings/app_dir_texts.h"
#include "settings/settings.h"

namespace qm::connection {

using platform::TrimControl;

std::string DefaultExecutable(const std::string& app_dir, std::string* untrusted,
                              const settings::MessageTable& m) {
  std::string beside = app_dir + "plink";
  const bool there = platform::FileExists(beside);
  // As OpenSSH's StrictModes: whoever may change the directory or the file decides what
  // runs with the password.
  std::string why = settings::OpenToOthers(app_dir, m);
  int entry = there ? 232 : 230;
  std::string what = app_dir;
  if (why.empty() && there) {
    why = settings::OpenToOthers(beside, m);
    what = beside;
    entry = 231;
  }
  if (untrusted) untrusted->clear();
  if (why.empty()) return there ? beside : "plink";
  if (untrusted) *untrusted = m.Format(entry, {what, why});
  return "plink";
}

std::optional<std::string> PasswordOption(const std::string& arguments) {
  for (const auto& a : platform::SplitCommandLine(arguments))
    if (a == "-pw" || a == "-pwfile") return a;
  return std::nullopt;
}

std::string PasswordOptionRefusal(const std::string& option, const std::string& field,
                                  const settings::MessageTable& m) {
  return m.Format(233, {option, field});
}

namespace {
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> out;
  std::string w;
  for (char ch : text + " ") {
    if (ch == ' ' || ch == '\t') {
      if (!w.empty()) out.push_back(w);
      w.clear();
    } else {
      w += ch;
    }
  }
  return out;
}
bool OnlyOf(const std::string& s, const char* allowed_punctuation) {
  if (s.empty()) return false;
  for (unsigned char ch : s)
    if (!std::isalnum(ch) && !std::strchr(allowed_punctuation, ch)) return false;
  return true;
}
// A value for the shell that runs the proxy command, in single quotes. plink itself reads
// backslashes and percent signs in the command first, so those are refused, as are quotes
// and control characters.
std::optional<std::string> ShellQuoted(const std::string& s) {
  for (unsigned char ch : s)
    if (ch < 32 || ch == 127 || ch == '\'' || ch == '\\' || ch == '%') return std::nullopt;
  return "'" + s + "'";
}
std::string KeyFileOf(const CommandLineInputs& in) {
  return in.full_path_keyfile.empty() ? in.app_dir + in.profile_prefix + "keyfile.ppk"
                                      : in.full_path_keyfile;
}
}  // namespace

std::optional<std::string> ProxyCommand(const CommandLineInputs& in, const std::string& exe,
                                        std::string* command) {
  std::string jump = in.proxy_jump, user, port = "22";
  if (size_t at = jump.rfind('@'); at != std::string::npos) {
    user = jump.substr(0, at);
    jump = jump.substr(at + 1);
  }
  if (size_t colon = jump.rfind(':'); colon != std::string::npos) {
    port = jump.substr(colon + 1);
    jump = jump.substr(0, colon);
  }
  const settings::MessageTable& m = Texts(in);
  if (!OnlyOf(jump, ".-_") || jump[0] == '-') return m.Format(234, {in.proxy_jump});
  auto port_number = platform::ParseDecimal(port);
  if (!OnlyOf(port, "") || !port_number || *port_number < 1 || *port_number > 65535)
    return m.Format(235, {in.proxy_jump});
  std::string cmd;
  auto quoted_exe = ShellQuoted(exe);
  if (!quoted_exe) return m.Format(236, {exe});
  cmd = *quoted_exe + " -batch";
  if (in.use_agent) cmd += " -agent";
  if (in.use_keyfile) {
    auto key = ShellQuoted(KeyFileOf(in));
    if (!key) return m.Format(237, {KeyFileOf(in)});
    cmd += " -i " + *key;
  }
  for (const auto& fp : Words(in.jump_host_keys)) {
    if (!OnlyOf(fp, ":+/=-")) return m.Format(238, {fp});
    cmd += " -hostkey " + fp;
  }
  cmd += " -P " + port;
  if (!user.empty()) {
    auto quoted_user = ShellQuoted(user);
    if (!quoted_user || user[0] == '-') return m.Format(239, {in.proxy_jump});
    cmd += " -l " + *quoted_user;
  }
  cmd += " -nc %host:%port " + jump;
  *command = cmd;
  return std::nullopt;
}

std::string ForeignKeyFormat(const std::string& path, const settings::MessageTable& m) {
  auto content = platform::ReadFile(path);
  if (!content) return "";
  const std::string& t = *content;
  if (t.rfind("-----BEGIN OPENSSH PRIVATE KEY-----", 0) == 0) return "OpenSSH";
  if (t.rfind("-----BEGIN ", 0) == 0 && t.find("PRIVATE KEY-----") != std::string::npos)
    return m[241];
  if (t.rfind("---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----", 0) == 0) return "ssh.com";
  return "";
}

std::string ForeignKeyLine(const std::string& path, const std::string& format,
                           const settings::MessageTable& m) {
  return m.Format(240, {path, format});
}

std::optional<std::string> BuildCommandLine(const CommandLineInputs& in, std::string* error,
                                            std::vector<std::string>* argv) {
  // The ping port matters only when probes use it.
  auto ping = platform::ParseDecimal(in.ping_port);
  if ((in.echo_ping || in.loop_ping) && (!ping || *ping < 1 || *ping > 65535)) {
    if (error) *error = Texts(in).Format(242, {in.ping_port});
    return std::nullopt;
  }
  if (in.loop_ping && *ping == 65535) {
    // The responder listens one port higher, and 65536 is no port.
    if (error) *error = Texts(in)[243];
    return std::nullopt;
  }
  if (auto option = PasswordOption(in.arguments)) {
    if (error) *error = PasswordOptionRefusal(*option, "Password", Texts(in));
    return std::nullopt;
  }
  // The line is what the log shows; the client gets `args`, where the executable, the
  // server and every option's value are one argument each, whatever blanks or quotes they
  // hold. Only the optional arguments are split, as a command line is.
  std::string s;
  std::vector<std::string> args;
  // What holds the NUL: the entry that names it.
  int holds_nul = 0;
  auto arg = [&](const std::string& value, int what) {
    // An argument ends at a NUL: a value holding one would reach the client cut short.
    if (!holds_nul && value.find('\0') != std::string::npos) holds_nul = what;
    args.push_back(value);
  };
  auto option = [&](const char* name, const std::string& value, int what) {
    args.push_back(name);
    arg(value, what);
  };
  // An option both in the logged line (the user name and key file in quotes there) and in
  // the arguments.
  auto logged_option = [&](const char* name, const std::string& value, int what,
                           bool quoted = false) {
    s += std::string(name) + " " + (quoted ? "\"" + value + "\"" : value) + " ";
    option(name, value, what);
  };
  const std::string& exe = in.executable.empty() ? in.default_executable : in.executable;
  s = exe + " " + in.server + " " + in.arguments + " ";
  arg(exe, 245);
  arg(in.server, 246);
  for (const auto& a : platform::SplitCommandLine(in.arguments)) arg(a, 247);
  logged_option("-P", in.port, 248);
  logged_option("-l", in.user, 249, true);
  if (in.compression) {
    s += "-C ";
    args.push_back("-C");
  }
  if (in.socks) logged_option("-D", in.socks_port, 250);
  if (in.use_keyfile) {
    std::string key = in.full_path_keyfile.empty() ? in.app_dir + in.profile_prefix + "keyfile.ppk"
                                                   : in.full_path_keyfile;
    logged_option("-i", key, 251, true);
  }
  if (in.use_agent) {
    s += "-agent ";
    args.push_back("-agent");
  }
  // A pinned key: plink accepts this server's key and no other, asking nothing.
  for (const auto& fp : Words(in.host_keys)) logged_option("-hostkey", fp, 252);
  if (!in.proxy_jump.empty()) {
    std::string command;
    if (auto why = ProxyCommand(in, exe, &command)) {
      if (error) *error = *why;
      return std::nullopt;
    }
    logged_option("-proxycmd", command, 253, true);
  }
  auto forwards = [&](const std::vector<std::string>& lines, const char* name, int what) {
    for (const auto& line : lines) {
      // Only a "#" in the very first column makes a comment.
      if (line.empty() || line[0] == '#') continue;
      std::string spec = TrimControl(line);
      // A line of blanks is as empty as an empty one; as an empty argument it would be
      // a forwarding the client cannot parse.
      if (!spec.empty()) logged_option(name, spec, what);
    }
  };
  forwards(in.local_tunnels, "-L", 254);
  if (in.echo_ping)
    logged_option("-L", "127.0.0.1:" + in.ping_port + ":127.0.0.1:" + in.echo_port, 255);
  if (in.loop_ping)
    logged_option("-L", "127.0.0.1:" + in.ping_port + ":127.0.0.1:" + in.ping_port, 256);
  forwards(in.remote_tunnels, "-R", 257);
  if (in.loop_ping)
    logged_option("-R", "127.0.0.1:" + in.ping_port + ":127.0.0.1:" + std::to_string(*ping + 1),
                  256);
  // Always: only plink's event log says that the login is done and which forwards came up.
  // Without Verbose its lines are read, not shown.
  s += "-v";
  args.push_back("-v");
  if (holds_nul) {
    if (error) *error = Texts(in).Format(244, {Texts(in)[holds_nul]});
    return std::nullopt;
  }
  if (argv) *argv = std::move(args);
  return s;
}

std::string LoggedCommandLine(const std::string& command_line, const std::string& app_dir) {
  return platform::ReplaceAll(command_line, app_dir, "");
}

CommandLineInputs InputsFromSettings(ConnectionContext& ctx) {
  auto& c = ctx.controls;
  CommandLineInputs in;
  in.app_dir = ctx.state.AppDir;
  in.profile_prefix = ctx.state.ProfilePrefix;
  in.executable = ctx.state.Executable;
  in.messages = &ctx.messages;
  in.default_executable = DefaultExecutable(ctx.state.AppDir, &in.untrusted_app_dir, ctx.messages);
  in.server = c["SSHServer"].Text();
  in.port = c["SSHPort"].Text();
  in.user = c["Username"].Text();
  in.arguments = c["plinkargs"].Text();
  in.compression = c["UseCompression"].Checked();
  in.socks = c["EnableSocks"].Checked();
  in.socks_port = c["SocksPort"].Text();
  in.use_keyfile = c["UseKeyfile"].Checked();
  in.full_path_keyfile = ctx.state.FullPathKeyfile;
  in.local_tunnels = c["LocalTunnels"].Lines();
  in.remote_tunnels = c["RemoteTunnels"].Lines();
  in.echo_ping = c["EnableEchoPing"].Checked();
  in.loop_ping = c["EnableLoopPing"].Checked();
  in.ping_port = c["PingPort"].Text();
  in.echo_port = ctx.state.EchoPort;
  in.verbose = c["BeVerbose"].Checked();
  in.use_agent = c["UseAgent"].Checked();
  in.host_keys = ctx.state.HostKey;
  in.proxy_jump = ctx.state.ProxyJump;
  in.jump_host_keys = ctx.state.JumpHostKey;
  return in;
}

namespace {

// A password that lives in the keyring and is not in the field: the session's secret, or,
// when the keyring cannot give it, a status line that says why (the question follows).
void TakeFromKeyring(ConnectionContext& ctx) {
  auto& session = ctx.session;
  if (!ctx.secrets) {
    session.KeyringProblem = ctx.messages[143];
  } else {
    auto found = ctx.secrets->Find(settings::KeyringProfile(ctx.state));
    if (found.found == platform::SecretStore::Found::Yes) {
      session.Secret = std::move(found.secret);
      return;
    }
    if (found.found == platform::SecretStore::Found::No) return;
    session.KeyringProblem = found.why;
  }
  ctx.log.AddStatusLine(ctx.messages.Format(258, {session.KeyringProblem}));
}

// What was typed at the question is kept where the profile keeps its password.
void KeepAnswer(ConnectionContext& ctx) {
  if (!ctx.state.KeyringPassword) return;
  if (!ctx.secrets) return;  // said already when the keyring was asked
  auto& c = ctx.controls;
  if (auto why = ctx.secrets->Keep(
          settings::KeyringProfile(ctx.state),
          platform::KeyringLabel(c["Username"].Text(), c["SSHServer"].Text()), ctx.session.Secret))
    ctx.log.AddStatusLine(ctx.messages.Format(259, {*why}));
}

}  // namespace

std::string Prepare(ConnectionContext& ctx, SessionControl& control,
                    std::vector<std::string>& argv) {
  auto& c = ctx.controls;
  const auto& m = ctx.messages;
  auto& st = ctx.state;
  auto& session = ctx.session;
  const uint32_t stops_before = session.StopCount;
  control.EnableSettings(false);
  c["StatusMemo"].ClearLines();
  session.Secret = c["DecPass"].Text();
  session.Outcome = SessionOutcome::Failure;
  // Refused before any question is asked: every local user can read a command line.
  if (auto option = PasswordOption(c["plinkargs"].Text())) {
    std::string field = c["PassLabel"].Caption();
    while (!field.empty() && (field.back() == ':' || field.back() == ' ')) field.pop_back();
    ctx.log.AddStatusLine(PasswordOptionRefusal(*option, field, ctx.messages));
    return "";
  }
  if (c["UseKeyfile"].Checked()) {
    // A launch with a key plink cannot read would end in a question nobody can answer.
    const std::string key = st.FullPathKeyfile.empty()
                                ? st.AppDir + st.ProfilePrefix + "keyfile.ppk"
                                : st.FullPathKeyfile;
    if (std::string format = ForeignKeyFormat(key, ctx.messages); !format.empty()) {
      ctx.log.AddStatusLine(
          ForeignKeyLine(LoggedCommandLine(key, st.AppDir), format, ctx.messages));
      session.Outcome = SessionOutcome::NeedsUser;
      return "";
    }
  }
  SetTrayPicture(ctx, 2);
  session.KeyringProblem.clear();
  // An allowed blank pass phrase needs nothing from the keyring.
  if (c["DecPass"].Text().empty() && st.KeyringPassword &&
      !(c["UseKeyfile"].Checked() && st.UseBlankPhrase))
    TakeFromKeyring(ctx);
  // With the agent, nothing stored means nothing to ask: the agent's keys log in.
  if (session.Secret.empty() && c["DecPass"].Text().empty() && !c["UseAgent"].Checked()) {
    const std::string who = c["Username"].Text() + "@" + c["SSHServer"].Text();
    if (!c["UseKeyfile"].Checked()) {
      ctx.desktop.InputPrompt("*", "Quillmarsh - " + m[11], m[12] + who, session.Secret);
      if (session.Secret.empty()) return "";
      KeepAnswer(ctx);
    } else if (!st.UseBlankPhrase) {
      ctx.desktop.InputPrompt("*", "Quillmarsh - " + m[8], m[9] + who, session.Secret);
      if (!session.Secret.empty()) KeepAnswer(ctx);
      if (session.Secret.empty()) {
        auto answer = ctx.desktop.MessageBox(m[10], "Quillmarsh", platform::MsgIcon::Confirmation,
                                             platform::MsgButtons::YesNo);
        if (answer != platform::MsgResult::Yes) {
          control.DoDisconnect();
          return "";
        }
        st.UseBlankPhrase = true;
      }
    }
  }
  // A stop asked while a question was open (an exit, a suspend) wins over the answer: no
  // save, no session.
  if (session.StopCount != stops_before) return "";
  settings::SettingsContext sctx{c, m, st, ctx.secrets};
  auto saved = settings::SaveINI(sctx);
  if (saved.error) ctx.log.AddStatusLine(*saved.error);
  if (saved.password_refused) ctx.log.AddStatusLine(*saved.password_refused);

  CommandLineInputs in = InputsFromSettings(ctx);
  std::string error;
  auto line = BuildCommandLine(in, &error, &argv);
  if (!line) {
    ctx.log.AddStatusLine(m.Format(260, {error}));
    return "";
  }
  session.StopRequested = false;
  if (!in.untrusted_app_dir.empty()) ctx.log.AddStatusLine(in.untrusted_app_dir);
  if (in.verbose && !in.executable.empty()) ctx.log.AddStatusLine(m[13] + ": " + in.executable);
  if (in.verbose && in.use_keyfile && !in.full_path_keyfile.empty())
    ctx.log.AddStatusLine(m[15] + ": " + in.full_path_keyfile);
  session.PingPortNumber = static_cast<int32_t>(platform::ParseDecimal(in.ping_port).value_or(0));
  ctx.log.AddStatusLine(m[16] + ": " + LoggedCommandLine(*line, st.AppDir));
  if (st.UseBlankPhrase) ctx.log.AddStatusLine(m[17]);
  session.AttemptCount = 0;
  return *line;
}

}  // namespace qm::connection
