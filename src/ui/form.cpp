#include "ui/form.h"

#include <stdlib.h>

#include "app/carried_texts.h"
#include "app/startup.h"
#include "platform/autostart.h"
#include "platform/files.h"
#include "settings/scramble.h"
#include "ui/main_window.h"
#include "ui/window_handlers.h"

namespace qm::ui {

TForm1::TForm1(Platform p)
    : p_(p),
      log_(controls_, messages_, state_, p.clock, p.desktop),
      settings_ctx_{controls_, messages_, state_, p.secrets},
      lang_ctx_{controls_, messages_, state_, app::kPuttyWebPage, app::HomepageAddress()} {
  CreateMainWindowControls(controls_);
  InstallWindowRules(controls_, messages_);
  InstallWindowHandlers({controls_, messages_, state_, p.desktop, p.clock});
  ctx_ = std::make_unique<connection::ConnectionContext>(
      connection::ConnectionContext{controls_, messages_, state_, log_, p.dispatcher, p.clock,
                                    p.desktop, p.launcher, session_, nullptr});
  monitor_ = std::make_unique<monitor::PingMonitor>(*ctx_);
  ctx_->monitor = monitor_.get();
  ctx_->network = p.network;
  ctx_->secrets = p.secrets;
  connection_ = std::make_unique<connection::ConnectionControl>(*ctx_);
  // A click that would start a session finds a bad tunnel line before plink does.
  auto connect_click = [this] {
    if (!connection_->WorkerExists() && controls_["Connect"].Caption() != messages_[18] &&
        !TunnelLinesReady())
      return;
    connection_->ConnectClick();
  };
  controls_["Connect"].SetOnClick(connect_click);
  controls_["Connect1"].SetOnClick(connect_click);
  controls_["ReconnectNow1"].SetOnClick([this] { connection_->ReconnectNow(); });
  controls_["Show1"].SetOnClick([this] { Show1Click(); });
  controls_["Exit1"].SetOnClick([this] { Exit1Click(); });
  controls_["NewProfile1"].SetOnClick([this] { NewProfile1Click(); });
  controls_["ImportSsh1"].SetOnClick([this] { ImportSsh1Click(); });
  // The Profiles submenu opens: its entries are listed anew from the settings files.
  controls_["Profiles1"].SetOnClick([this] { UpdateProfiles(); });
  controls_["Hide"].SetOnClick([this] { HideClick(); });
  controls_["SaveHide"].SetOnClick([this] { SaveHideClick(); });
  controls_["Cancel"].SetOnClick([this] { CancelClick(); });
  controls_["QuickProbes"].SetOnClick([this] { settings::ApplyProbePace(controls_, state_); });
  controls_["KeepInKeyring"].SetOnClick([this] {
    const bool on = controls_["KeepInKeyring"].Checked();
    // Reading the settings, or a refusal setting the box back: nothing to move.
    if (on != state_.KeyringPassword) {
      const std::string line = on ? settings::MovePasswordToKeyring(settings_ctx_)
                                  : settings::MovePasswordToFile(settings_ctx_);
      log_.AddStatusLine(line);
      // Refused: said where the user clicked, too.
      if (state_.KeyringPassword != on)
        p_.desktop.MessageBox(line, "Quillmarsh", platform::MsgIcon::Error,
                              platform::MsgButtons::Ok);
    }
    // The empty field of a password that lives in the keyring says so.
    controls_["DecPass"].SetCaption(state_.KeyringPassword ? messages_[147] : "");
  });
  // FormHide: every hide leaves the menu naming the action it will take.
  controls_["Form1"].Subscribe([this](platform::Control& form, platform::Change what) {
    if (what == platform::Change::Visible && !form.Visible()) UpdateShowCaption();
  });
}

TForm1::~TForm1() = default;

void TForm1::FormCreate(const std::vector<std::string>& args) {
  auto& c = controls_;
  platform::AppDirProblem no_dir;
  state_.AppDir = p_.app_dir.empty()
                      ? platform::ResolveAppDir(no_dir).value_or(platform::ExecutableDir())
                      : p_.app_dir;
  c["TrayIcon1"].SetTag(1);
  c["TrayIcon1"].SetVisible(true);
  state_.UseBlankPhrase = false;
  state_.ShuttingDown = false;
  state_.LogFileName.clear();
  session_.StopRequested = true;
  settings::Generator::Seed(p_.clock.HighResolutionSeed());
  messages_.SetBuiltIn();
  lang_ctx_.version_text = app::VersionText();
  c["Label3"].SetCaption(messages_.Format(160, {lang_ctx_.version_text}));
  const std::string home = app::HomepageAddress();
  c["Label5"].SetHint(messages_.Format(161, {home}));
  c["Label5"].SetCaption(messages_[162] + " (" + home + ")");
  c["LocalLabel"].SetCaption(messages_[39] + ": 0");
  c["RemoteLabel"].SetCaption(messages_[40] + ": 0");
  settings::ReadLang(lang_ctx_);
  state_.ProfilePrefix.clear();
  if (auto name = app::ProfileArgument(args)) {
    state_.ProfilePrefix = *name;
    c["Form1"].SetCaption(app::ProfileCaption(messages_, state_.ProfilePrefix));
    state_.ProfilePrefix += "-";
  }
  state_.BaseCaption = c["Form1"].Caption();
  settings::ReadINI(settings_ctx_);
  // An entry kept at start names this program where it is now (a moved or updated copy).
  // The entry follows the setting at start too: a hand-edited StartAtLogin=0 removes it.
  KeepAutostart(nullptr);
  c["licmemo"].SetText(app::LicenseText());
  UpdateProfiles();
  if (c["SSHServer"].Text().empty()) {
    Show1Click();
    c["PageControl1"].SetTag(1);
    // Form1's Text names the control with the input focus; a combo box's Checked state is
    // its open list.
    if (state_.LanguageFile.empty())
      c["ComboBox1"].SetChecked(true);
    else
      c["Form1"].SetText("SSHServer");
  }
}

void TForm1::AfterCreate() {
  started_ = true;
  if (stop_pending_) {
    FormCloseQuery();
    return;
  }
  if (controls_["ConnectOnStartup"].Checked()) controls_["Connect"].Click();
}

void TForm1::SystemStop() {
  SessionEndHandler(true);
  // Start-up lets events run while it lists profiles; it finishes first, then closes.
  if (!started_) {
    stop_pending_ = true;
    return;
  }
  FormCloseQuery();
}

void TForm1::UpdateShowCaption() {
  controls_["Show1"].SetCaption(controls_["Form1"].Visible() ? messages_[34] : messages_[33]);
}

void TForm1::Show1Click() {
  auto& form = controls_["Form1"];
  form.SetVisible(!form.Visible());
  UpdateShowCaption();
}

void TForm1::SaveHideClick() {
  auto result = settings::SaveINI(settings_ctx_);
  if (result.password_refused)
    p_.desktop.MessageBox(*result.password_refused, "Quillmarsh", platform::MsgIcon::Error,
                          platform::MsgButtons::Ok);
  if (result.error) {
    p_.desktop.MessageBox(*result.error, "Quillmarsh", platform::MsgIcon::Error,
                          platform::MsgButtons::Ok);
    return;
  }
  std::string error;
  if (!KeepAutostart(&error))
    p_.desktop.MessageBox(messages_.Format(177, {error}), "Quillmarsh", platform::MsgIcon::Error,
                          platform::MsgButtons::Ok);
  ReportTunnelLinesAtSave();
}

bool TForm1::KeepAutostart(std::string* error) {
  if (autostart_dir_.empty()) return true;
  platform::AutostartEntry entry;
  entry.program = platform::ExecutablePath();
  entry.profile = state_.ProfilePrefix.empty()
                      ? std::string()
                      : state_.ProfilePrefix.substr(0, state_.ProfilePrefix.size() - 1);
  if (const char* home = getenv("QUILLMARSH_HOME"); home && *home) entry.home_dir = home;
  return platform::KeepAutostartEntry(controls_["StartAtLogin"].Checked(), autostart_dir_, entry,
                                      error);
}

void TForm1::CancelClick() {
  controls_["Show1"].SetCaption(messages_[33]);
  controls_["Form1"].SetVisible(false);
  settings::ReadINI(settings_ctx_);
}

void TForm1::Exit1Click() {
  state_.CloseRequested = true;
  FormCloseQuery();
}

void TForm1::SessionEndHandler(bool ending) {
  if (!ending) return;
  state_.CloseRequested = true;
  state_.ShuttingDown = true;
}

bool TForm1::FormCloseQuery() {
  if (closing_) return true;  // already stopping; it completes on its own
  if (!state_.CloseRequested) {
    state_.ShuttingDown = false;
    controls_["Form1"].SetVisible(false);
    return false;
  }
  bool can_close = true;
  if (controls_["ConfirmClose"].Checked()) {
    if (!state_.ShuttingDown) {
      can_close =
          p_.desktop.MessageBox(messages_[56], "Quillmarsh", platform::MsgIcon::Confirmation,
                                platform::MsgButtons::YesNo) == platform::MsgResult::Yes;
    }
    state_.CloseRequested = can_close;
  }
  state_.ShuttingDown = can_close;
  if (!can_close) return false;
  closing_ = true;
  monitor_->StopPingTimer();
  session_.RequestStop();
  if (session_.ClientRunning()) connection_->DoDisconnect();
  // Inside a step the worker waits for (the retry delay, reading output, a question box,
  // Finish) waiting for the worker would wait for ever: then the close finishes from the loop.
  p_.dispatcher.RunOutsideHandOver([this] { CompleteClose(); });
  return true;
}

void TForm1::CompleteClose() {
  while (connection_->WorkerExists()) {
    p_.clock.SleepMs(50);
    p_.dispatcher.ProcessEvents();
  }
  closed_ = true;
  controls_["Form1"].SetVisible(false);
  if (on_closed_) on_closed_();
}

}  // namespace qm::ui
