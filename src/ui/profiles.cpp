// Profiles: the tray menu's profile entries, creating a profile and switching to one. A
// profile is the set of files AppDir + ProfilePrefix + a fixed name; "default" stands for
// the empty prefix.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/files.h"
#include "platform/run.h"
#include "platform/text.h"
#include "settings/language.h"
#include "sshconfig/ssh_config.h"
#include "ui/form.h"
#include "ui/main_window.h"

namespace qm::ui {

namespace {

// A hyphen and "quillmarsh.ini": what a profile's settings file adds to its name.
constexpr size_t kSettingsSuffixLength = 15;

// Case-insensitive order of whole file names, letters compared as small letters (so "a_b"
// comes before "ab", as the platform's own comparison orders them).
bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return platform::AsciiLower(a) < platform::AsciiLower(b);
}

}  // namespace

void TForm1::UpdateProfiles() {
  p_.dispatcher.ProcessEvents();
  for (int pos = profile_entries_; pos >= 0; --pos) {
    controls_.Remove("TI_" + std::to_string(pos));
    p_.dispatcher.ProcessEvents();
  }
  std::vector<std::string> files;
  for (const std::string& name : platform::ListFiles(state_.AppDir, ".ini"))
    if (name != settings::kLanguageChoiceFile) files.push_back(platform::AsciiLower(name));
  std::stable_sort(files.begin(), files.end(), LessIgnoringCase);
  int built = 0;
  const std::string active = platform::AsciiLower(state_.ProfilePrefix + settings::kSettingsFile);
  for (const std::string& file : files) {
    std::string profile = file.size() > kSettingsSuffixLength
                              ? file.substr(0, file.size() - kSettingsSuffixLength)
                              : std::string();
    if (profile.empty()) profile = "default";
    const std::string item_name = "TI_" + std::to_string(built);
    auto& item = controls_.Add(item_name, platform::ControlKind::MenuItem, "Profiles1");
    item.SetCaption(profile);
    // The active profile's entry is marked; set before the item has its click handler.
    item.SetChecked(file == active);
    // Looked up at click time: a rebuild during the switch may already have replaced it.
    item.SetOnClick([this, item_name] {
      if (platform::Control* clicked = controls_.Find(item_name)) ProfilePopupHandler(*clicked);
    });
    ++built;
    p_.dispatcher.ProcessEvents();
  }
  profile_entries_ = built;
}

void TForm1::ProfilePopupHandler(platform::Control& item) {
  // A copy: the switch may let a rebuild of the menu destroy the item.
  const std::string name =
      platform::ReplaceAll(platform::AsciiLower(item.Caption()), "&", std::string());
  // Opened beside this profile, whose session goes on and keeps its picture.
  if (!on_open_profile_) connection::SetTrayPicture(*ctx_, 1);
  OpenProfile(name);
}

TForm1* TForm1::OpenProfile(const std::string& name) {
  if (on_open_profile_) return on_open_profile_(name);
  SwitchProfile(name);
  return this;
}

void TForm1::NewProfile1Click() {
  std::string name;
  p_.desktop.InputPrompt("", "Quillmarsh - " + messages_[47], messages_[48], name);
  name = platform::AsciiLower(name);
  if (name.empty() || name == "default") return;
  // The name becomes part of file names; one that would change their directory is refused,
  // as it is on the command line.
  if (!settings::IsSafeProfileName(name)) {
    p_.desktop.MessageBox(messages_.Format(167, {name}), "Quillmarsh - " + messages_[47],
                          platform::MsgIcon::Error, platform::MsgButtons::Ok);
    return;
  }
  const bool is_new = !platform::FileExists(state_.AppDir + name + "-" + settings::kSettingsFile);
  TForm1* opened = OpenProfile(name);
  // Two sessions on two profiles must not share the probes' loopback ports.
  if (is_new && opened)
    opened->controls()["PingPort"].SetText(settings::UnusedPingPort(state_.AppDir));
}

void TForm1::ImportSsh1Click() {
  const std::string caption = "Quillmarsh - " + messages_[168];
  const char* home = std::getenv("HOME");
  const std::string config_file = std::string(home ? home : "") + "/.ssh/config";
  auto config = platform::ReadFile(config_file);
  const auto names = config ? sshconfig::ConcreteHostNames(*config) : std::vector<std::string>{};
  if (names.empty()) {
    p_.desktop.MessageBox(messages_[169], caption, platform::MsgIcon::Error,
                          platform::MsgButtons::Ok);
    return;
  }
  std::string list;
  for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
  std::string host;
  if (!p_.desktop.InputPrompt("", caption, messages_.Format(170, {list}), host)) return;
  host = platform::TrimControl(host);
  if (host.empty()) return;
  // The tool beside this program, as installed or built; else the one on PATH.
  std::string tool = platform::ExecutableDir() + "quillmarsh-import";
  if (!platform::FileExists(tool)) tool = "quillmarsh-import";
  // A pass phrase cannot be asked from here: standard input is empty, and a key that needs
  // one is listed as left out.
  // The file the hosts were listed from; ssh alone would read the one of the account's home.
  auto run = platform::RunProgram({tool, "--config", config_file, "--", host});
  if (!run.started) {
    p_.desktop.MessageBox(messages_[171], caption, platform::MsgIcon::Error,
                          platform::MsgButtons::Ok);
    return;
  }
  p_.desktop.MessageBox(platform::TrimControl(run.out + run.err), caption,
                        run.exit_code == 0 ? platform::MsgIcon::None : platform::MsgIcon::Error,
                        platform::MsgButtons::Ok);
  if (run.exit_code == 0) OpenProfile(platform::AsciiLower(host));
}

void TForm1::SwitchProfile(const std::string& s) {
  auto& c = controls_;
  log_.AddStatusLine(messages_[37] + ": " + s);
  if (c["Connect"].Caption() == messages_[18]) connection_->DoDisconnect();
  if (s != "default") {
    state_.ProfilePrefix = s;
    c["Form1"].SetCaption(app::ProfileCaption(messages_, s));
    state_.ProfilePrefix += "-";
  } else {
    state_.ProfilePrefix.clear();
    c["Form1"].SetCaption("Quillmarsh");
  }
  state_.BaseCaption = c["Form1"].Caption();
  // Nothing of the previous profile may survive where the new one has no file or password.
  c["LocalTunnels"].ClearLines();
  c["RemoteTunnels"].ClearLines();
  c["DecPass"].SetText("");
  settings::ReadINI(settings_ctx_);
  c["LocalLabel"].SetCaption(messages_[39] + ": " +
                             std::to_string(TunnelLineCount(c["LocalTunnels"])));
  c["RemoteLabel"].SetCaption(messages_[40] + ": " +
                              std::to_string(TunnelLineCount(c["RemoteTunnels"])));
  if (!c["SSHServer"].Text().empty()) {
    if (!c["ConnectOnStartup"].Checked()) return;
    // Inside a step the stopped worker waits for, it could not finish while we wait here.
    p_.dispatcher.RunOutsideHandOver([this] { ReconnectAfterSwitch(); });
    return;
  }
  c["Form1"].SetVisible(true);
  UpdateShowCaption();
  c["PageControl1"].SetTag(1);
  // Form1's Text names the control with the input focus; ComboBox1 checked is its open list.
  if (!state_.LanguageFile.empty())
    c["Form1"].SetText("SSHServer");
  else
    c["ComboBox1"].SetChecked(true);
}

void TForm1::ReconnectAfterSwitch() {
  // The stopped session hands its last steps to this thread: let them run, for about 2.1 s.
  for (int round = 0; round < 21; ++round) {
    p_.dispatcher.ProcessEvents();
    p_.clock.SleepMs(100);
    if (!connection_->WorkerExists()) break;
  }
  if (closing_) return;
  DoConnect();
}

void TForm1::RightClickMouseUp(MouseButton button) {
  if (button == MouseButton::Right) UpdateProfiles();
}

}  // namespace qm::ui
