// The profiles one tray program keeps up at once. Each kept profile is a TForm1 with its own
// session, window, log and prompts; above them this set owns the one tray icon: its picture,
// its tooltip and its menu as controls of its own (TrayIcon1, PopupMenu1), which a view draws
// as it draws a single window's. It also hands the events that concern every profile (Exit,
// the stop signals, suspend and resume) to each of them.
//
// With one profile kept the tray is exactly that profile's: its picture, its hint, its menu.
// With more, the menu starts with one item per kept profile (its name and state in words, a
// submenu Connect/Disconnect, Show window, Close this profile), then "Connect all" and
// "Disconnect all", then the single window's items, which act on the profile whose window was
// shown last.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/desktop.h"
#include "platform/dispatcher.h"
#include "ui/form.h"

namespace qm::ui {

class ProfileSet;

// What a kept profile is waiting for from its user while a question is open.
enum class NeedsUser { Nothing, Password, PassPhrase, Answer, HostKey };

// The desktop of one kept profile: boxes, prompts and notifications go to the profile's own
// desktop, and say which profile they come from while several are kept. The set learns from
// it when the profile waits for its user.
class ProfileDesktop : public platform::Desktop {
 public:
  explicit ProfileDesktop(platform::Desktop& inner) : inner_(inner) {}
  using platform::Desktop::MessageBox;
  platform::MsgResult MessageBox(const std::string& text, const std::string& caption,
                                 platform::MsgIcon icon, platform::MsgButtons buttons,
                                 platform::MsgResult default_button) override;
  bool InputPrompt(const std::string& mask, const std::string& caption, const std::string& prompt,
                   std::string& value) override;
  bool BalloonsSupported() override { return inner_.BalloonsSupported(); }
  void ShowBalloon(const std::string& title, const std::string& text) override;
  void OpenWebAddress(const std::string& address) override { inner_.OpenWebAddress(address); }
  void BringToFront() override { inner_.BringToFront(); }

  // The form this desktop serves and the set that keeps it; until then it only passes on.
  void Attach(ProfileSet* set, TForm1* form) {
    set_ = set;
    form_ = form;
  }
  NeedsUser Asking() const { return asking_; }
  platform::Desktop& inner() { return inner_; }

 private:
  // The caption with the profile's name while several profiles are kept.
  std::string Named(const std::string& caption) const;
  // Marks the question open for the time of `ask`, when it comes from a running session.
  template <typename Ask>
  auto Asked(NeedsUser kind, Ask ask);

  platform::Desktop& inner_;
  ProfileSet* set_ = nullptr;
  TForm1* form_ = nullptr;
  NeedsUser asking_ = NeedsUser::Nothing;
};

// One kept profile: its form and what shows it. Made by the program (a window, a lock), or by
// a test (fakes).
class KeptProfile {
 public:
  virtual ~KeptProfile() = default;
  virtual TForm1& form() = 0;
  virtual ProfileDesktop& desktop() = 0;
};

class ProfileSet {
 public:
  struct Hooks {
    // Makes the form of the profile with this prefix ("" the default profile, "work-") and
    // runs its start-up up to the connection (FormCreate). None when it cannot be kept here:
    // another program keeps it.
    std::function<std::unique_ptr<KeptProfile>(const std::string& prefix)> make;
    // Every kept profile has stopped after an exit: the program ends. Called once.
    std::function<void()> ended;
    // The menu's items came or went (their properties tell their own changes).
    std::function<void()> menu_rebuilt;
  };
  // How a profile is opened: as a start (its window only on a first run) or by the user from
  // the menu (its window shown).
  enum class Show { AsAtStart, Window };

  ProfileSet(platform::Dispatcher& dispatcher, Hooks hooks);
  ~ProfileSet();
  ProfileSet(const ProfileSet&) = delete;
  ProfileSet& operator=(const ProfileSet&) = delete;

  // Keeps the profile with this prefix, or shows its window when it is kept already. False
  // when it cannot be kept (another program keeps it) or the program is ending.
  bool Open(const std::string& prefix, Show show);
  // Disconnects a kept profile and lets it go; the last one stays (Exit ends it).
  void Close(TForm1& form);

  // The tray menu's Exit: one confirmation (when the profile shown last asks for one), then
  // every session stops and the program ends once every worker has ended.
  void Exit1Click();
  // Stop signals and the end of the desktop session: as Exit, without a question.
  void SystemStop();
  // logind's PrepareForSleep, for every kept profile.
  void PrepareForSleep(bool start);
  void ConnectAll();
  void DisconnectAll();
  // A click (or double click) on the tray icon, for the profile shown last.
  void TrayIconClick();
  // The window of `form` asks for the tray menu (a right click): its items act on it.
  void MakeCurrent(TForm1& form);

  // The tray's model: TrayIcon1 (Tag the picture, Hint the tooltip) and the PopupMenu1 tree.
  platform::Controls& controls() { return controls_; }
  size_t size() const { return kept_.size(); }
  std::vector<TForm1*> forms() const;
  TForm1* Find(const std::string& prefix) const;
  // The profile whose window was shown last (its items act in the menu); none when none is kept.
  TForm1* Current() const { return current_; }
  bool Ending() const { return ending_; }
  bool AnyWorker() const;
  // "work: connected, 12 ms": the profile's name and its state in the program's words.
  std::string StateLine(TForm1& form) const;
  // The name the menu gives a profile: "default" for the empty prefix.
  static std::string NameOf(const std::string& prefix);

  // ProfileDesktop: a question of a kept profile opened or closed.
  void AskingChanged(TForm1& form);

 private:
  struct Entry;
  Entry* EntryOf(const TForm1& form) const;
  void Follow(Entry& entry);
  void Refresh();
  // The menu anew: at once, or after the click that asked for it has run.
  void ScheduleRebuild();
  void Rebuild();
  void MirrorItems(const std::string& parent);
  void MirrorProfileEntries();
  // Runs a menu item's action with the menu left as it is until it returns.
  void Wire(platform::Control& item, std::function<void()> action);
  void Closed(TForm1& form);
  void Remove(TForm1& form);
  // Acts on every kept profile that is not closing, each still kept when its turn comes.
  void ForEachOpenForm(const std::function<void(TForm1&)>& act);
  // Says once that every profile has ended.
  void TellEnded();
  void ShowWindow(TForm1& form);

  platform::Dispatcher& dispatcher_;
  Hooks hooks_;
  platform::Controls controls_;
  std::vector<std::unique_ptr<Entry>> kept_;
  TForm1* current_ = nullptr;
  bool ending_ = false;
  bool ended_ = false;
  int click_depth_ = 0;
  bool rebuild_queued_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qm::ui
