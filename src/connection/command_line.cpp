#include "connection/command_line.h"

#include "platform/files.h"
#include "platform/text.h"
#include "settings/settings.h"

namespace qm::connection {

using platform::TrimControl;

std::string DefaultExecutable(const std::string& app_dir) {
  std::string beside = app_dir + "plink";
  return platform::FileExists(beside) ? beside : "plink";
}

std::optional<std::string> BuildCommandLine(const CommandLineInputs& in, std::string* error) {
  auto ping = platform::ParseDecimal(in.ping_port);
  if (!ping || *ping < 1 || *ping > 65535) {
    if (error) *error = "The ping port (PINGPort) \"" + in.ping_port + "\" is not a port number";
    return std::nullopt;
  }
  if (in.loop_ping && *ping == 65535) {
    // The responder listens one port higher, and 65536 is no port.
    if (error) *error = "The ping port (PINGPort) 65535 leaves no port for the loopback responder";
    return std::nullopt;
  }
  std::string s;
  if (in.executable.empty())
    s = in.default_executable + " " + in.server;
  else
    s = in.executable + " " + in.server;
  s += " " + in.arguments + " -P " + in.port + " -l \"" + in.user + "\" ";
  if (in.compression) s += "-C ";
  if (in.socks) s += "-D " + in.socks_port + " ";
  if (in.use_keyfile) {
    std::string key = in.full_path_keyfile.empty() ? in.app_dir + in.profile_prefix + "keyfile.ppk"
                                                   : in.full_path_keyfile;
    s += "-i \"" + key + "\" ";
  }
  auto forwards = [&s](const std::vector<std::string>& lines, const char* option) {
    for (const auto& line : lines) {
      // Only a "#" in the very first column makes a comment.
      if (line.empty() || line[0] == '#') continue;
      s += std::string(option) + " " + TrimControl(line) + " ";
    }
  };
  forwards(in.local_tunnels, "-L");
  if (in.echo_ping) s += "-L 127.0.0.1:" + in.ping_port + ":127.0.0.1:" + in.echo_port + " ";
  if (in.loop_ping) s += "-L 127.0.0.1:" + in.ping_port + ":127.0.0.1:" + in.ping_port + " ";
  forwards(in.remote_tunnels, "-R");
  if (in.loop_ping)
    s += "-R 127.0.0.1:" + in.ping_port + ":127.0.0.1:" + std::to_string(*ping + 1) + " ";
  if (in.verbose) s += "-v";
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
  in.default_executable = DefaultExecutable(ctx.state.AppDir);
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
  return in;
}

std::string Prepare(ConnectionContext& ctx, SessionControl& control) {
  auto& c = ctx.controls;
  const auto& m = ctx.messages;
  auto& st = ctx.state;
  auto& session = ctx.session;
  control.EnableSettings(false);
  c["StatusMemo"].ClearLines();
  session.Secret = c["DecPass"].Text();
  session.Outcome = SessionOutcome::Failure;
  SetTrayPicture(ctx, 2);
  if (c["DecPass"].Text().empty()) {
    const std::string who = c["Username"].Text() + "@" + c["SSHServer"].Text();
    if (!c["UseKeyfile"].Checked()) {
      ctx.desktop.InputPrompt("*", "Quillmarsh - " + m[11], m[12] + who, session.Secret);
      if (session.Secret.empty()) return "";
    } else if (!st.UseBlankPhrase) {
      ctx.desktop.InputPrompt("*", "Quillmarsh - " + m[8], m[9] + who, session.Secret);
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
  settings::SettingsContext sctx{c, m, st};
  auto saved = settings::SaveINI(sctx);
  if (saved.error) ctx.log.AddStatusLine(*saved.error);
  if (saved.password_refused) ctx.log.AddStatusLine(*saved.password_refused);

  CommandLineInputs in = InputsFromSettings(ctx);
  std::string error;
  auto line = BuildCommandLine(in, &error);
  if (!line) {
    ctx.log.AddStatusLine(error + "; the session was not started.");
    return "";
  }
  session.StopRequested = false;
  if (in.verbose && !in.executable.empty()) ctx.log.AddStatusLine(m[13] + ": " + in.executable);
  if (in.verbose && in.use_keyfile && !in.full_path_keyfile.empty())
    ctx.log.AddStatusLine(m[15] + ": " + in.full_path_keyfile);
  session.PingPortNumber = static_cast<int32_t>(*platform::ParseDecimal(in.ping_port));
  ctx.log.AddStatusLine(m[16] + ": " + LoggedCommandLine(*line, st.AppDir));
  if (st.UseBlankPhrase) ctx.log.AddStatusLine(m[17]);
  session.AttemptCount = 0;
  return *line;
}

}  // namespace qm::connection
