// TForm1: the window and the composition root. It owns the window's controls, the message
// table, the program state and the session state, and wires the subsystems together; the
// operations themselves live in the subsystem that owns them.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/status_log.h"
#include "connection/connection_control.h"
#include "connection/context.h"
#include "connection/link_monitor.h"
#include "connection/tunnel_lines.h"
#include "monitor/ping_monitor.h"
#include "platform/clock.h"
#include "platform/controls.h"
#include "platform/desktop.h"
#include "platform/dispatcher.h"
#include "platform/netlink.h"
#include "platform/process.h"
#include "settings/language.h"
#include "settings/message_table.h"
#include "settings/settings.h"
#include "settings/state.h"

namespace qm::ui {

struct Platform {
  platform::Dispatcher& dispatcher;
  platform::Clock& clock;
  platform::Desktop& desktop;
  platform::ProcessLauncher& launcher;
  std::string app_dir;  // empty: resolved as the programs resolve it (settings::ResolveAppDir)
  platform::NetworkWatch* network = nullptr;  // none: a retry delay always runs its course
  platform::SecretStore* secrets = nullptr;   // the desktop keyring; none: not available
};

class TForm1 {
 public:
  explicit TForm1(Platform p);
  ~TForm1();

  // The start-up sequence; `args` are the command-line arguments after the program name.
  void FormCreate(const std::vector<std::string>& args);
  // Program start after the window exists: click Connect when "Connect on Startup" is ticked.
  // A stop that arrived during start-up is carried out here instead, and no session starts.
  void AfterCreate();

  void Show1Click();
  void UpdateShowCaption();
  void HideClick() { Show1Click(); }
  void SaveHideClick();
  void CancelClick();

  // Closing: only hides unless an exit was requested; otherwise stops everything first.
  // Returns whether the window (and with it the program) closes. The close is complete when
  // the closed handler runs: at once, or, when asked inside a step the worker waits for, as
  // soon as control is back in the event loop.
  bool FormCloseQuery();
  void Exit1Click();
  // The system session ends: the next close ends the program without a question.
  void SessionEndHandler(bool ending);
  // SIGTERM, SIGINT, SIGHUP and the desktop session's end: the session ends and the program
  // closes without a question. Safe at any time, also during start-up.
  void SystemStop();
  // True once a close was accepted and everything stopped: the program is ending.
  bool Closed() const { return closed_; }
  // A close was accepted; it may still wait for the worker.
  bool Closing() const { return closing_; }
  // How the program ends its event loop once an accepted close has stopped everything. Runs
  // once, on the main thread, outside every worker step.
  void SetOnClosed(std::function<void()> fn) { on_closed_ = std::move(fn); }
  // Where "Start at login" keeps its entries (the tray program's); until set, nowhere.
  void SetAutostartDir(std::string dir) { autostart_dir_ = std::move(dir); }

  // Power events by the Windows event codes: 0 and 1 ask to suspend (the session stops,
  // the answer is 1), 6, 7 and 8 report a resume (reconnect with "Connect on Startup").
  // Returns the message result, nothing for codes that leave it unchanged.
  std::optional<int> PowerEventHandler(int code);
  // logind's PrepareForSleep: true before a suspend, false after the resume. The result is
  // the suspend row's grant, nothing after a resume.
  std::optional<int> PrepareForSleep(bool start) { return PowerEventHandler(start ? 0 : 7); }

  // Profiles (profiles.cpp).
  void UpdateProfiles();
  void SwitchProfile(const std::string& s);
  void ProfilePopupHandler(platform::Control& item);
  void NewProfile1Click();
  // Where a profile chosen in the menu, created or imported opens: where one program keeps
  // several profiles, beside this one (the hook answers the form that keeps it, or none);
  // otherwise this window switches to it.
  // A language chosen in this window, for the program's other windows.
  void SetOnLanguageChosen(std::function<void(const std::string& file)> fn) {
    on_language_chosen_ = std::move(fn);
  }
  void SetOnOpenProfile(std::function<TForm1*(const std::string& name)> fn) {
    on_open_profile_ = std::move(fn);
  }
  TForm1* OpenProfile(const std::string& name);
  // Makes a profile from one of ~/.ssh/config's hosts with quillmarsh-import and switches to it.
  void ImportSsh1Click();
  enum class MouseButton { Left, Middle, Right };
  // Mouse-up on the window's background, page control, bottom panel or its four buttons:
  // the right button rebuilds the profile entries; showing the menu is the view's part.
  void RightClickMouseUp(MouseButton button);

  // Tunnel lines (tunnel_check.cpp). Connect: whether the lists may go to plink; when a line
  // is bad, the status log and a notification name it and the window opens on the Tunnels tab
  // at it. Start-up, a resume and a profile switch connect through DoConnect, which asks too.
  bool TunnelLinesReady();
  void DoConnect();
  // Save: the lists are saved as typed; a box names every bad line, then the Tunnels tab
  // opens at the first.
  void ReportTunnelLinesAtSave();
  // The window on the Tunnels tab, the focus in the line's list, its cursor on the line.
  void ShowTunnelLine(const connection::TunnelLineProblem& problem);

  // The language chooser ComboBox1 (language_chooser.cpp).
  void ComboBox1DropDown();
  void ComboBox1Change();
  // Takes the language another window of this program chose (already saved there).
  void UseLanguage(const std::string& file);
  void ComboBox1CloseUp();

  platform::Controls& controls() { return controls_; }
  settings::MessageTable& messages() { return messages_; }
  settings::ProgramState& state() { return state_; }
  connection::SessionState& session() { return session_; }
  connection::ConnectionControl& connection() { return *connection_; }
  monitor::PingMonitor& monitor() { return *monitor_; }
  app::StatusLog& log() { return log_; }
  settings::SettingsContext& settings_context() { return settings_ctx_; }
  connection::ConnectionContext& connection_context() { return *ctx_; }
  settings::LanguageContext& language_context() { return lang_ctx_; }

 private:
  Platform p_;
  platform::Controls controls_;
  settings::MessageTable messages_;
  settings::ProgramState state_;
  connection::SessionState session_;
  app::StatusLog log_;
  settings::SettingsContext settings_ctx_;
  settings::LanguageContext lang_ctx_;
  // The autostart entry of the active profile, as "Start at login" says; false when it could
  // not be written or removed, with the reason in `error`.
  bool KeepAutostart(std::string* error);
  // The close's last part: waits, letting events run, until the worker has ended.
  void CompleteClose();
  // The profile switch's reconnection: waits for the stopped worker, then connects.
  void ReconnectAfterSwitch();

  int profile_entries_ = 0;  // profile menu entries built last
  bool started_ = false;     // AfterCreate has run
  bool stop_pending_ = false;
  bool closing_ = false;
  bool closed_ = false;
  std::function<void()> on_closed_;
  std::function<TForm1*(const std::string&)> on_open_profile_;
  std::function<void(const std::string&)> on_language_chosen_;
  std::string autostart_dir_;
  std::unique_ptr<connection::ConnectionContext> ctx_;
  // After the context it works in, before the control whose last steps stop it.
  std::unique_ptr<monitor::PingMonitor> monitor_;
  std::unique_ptr<connection::ConnectionControl> connection_;
};

}  // namespace qm::ui
