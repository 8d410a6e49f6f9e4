/*
 * Keeps several profile forms side by side and presents them through one tray icon and one menu.
 * Open takes a form from the make hook, attaches its desktop and subscribes to its controls; from
 * then on changes in the form flow into the set's own controls, and clicks on those go back to the
 * form. Rebuild adds and removes menu items, while Refresh only rewrites captions, hint and
 * picture, so the two must agree on item names. Callbacks hold weak pointers to the set or to an
 * entry and check them before they touch either. An exit sets ending_ first, then waits until each
 * form reports itself closed.
 */
#include "ui/profile_set.h"

#include <algorithm>
#include <utility>

#include "ui/main_window.h"
#include "ui/tray.h"

namespace qm::ui {

namespace {

// The set's own items; the rest of the menu has the single window's names.
constexpr char kConnectAll[] = "ConnectAll1";
constexpr char kDisconnectAll[] = "DisconnectAll1";
constexpr char kProfilesEnd[] = "N3";
constexpr char kAllEnd[] = "N4";

// The number is the position in kept_, so the first profile gives "KP_0" and its toggle
// "KP_0_Connect". Rebuild creates items under these names and Refresh finds them again by the same
// position.
std::string ItemName(size_t i, const char* what = "") {
  return "KP_" + std::to_string(i) + what;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// ProfileDesktop

std::string ProfileDesktop::Named(const std::string& caption) const {
  // Below two profiles there is nothing to tell apart, so the caption passes unchanged, as it does
  // before Attach and after the set has let the form go.
  if (!set_ || !form_ || set_->size() < 2) return caption;
  return form_->messages().Format(344, {caption, ProfileSet::NameOf(form_->state().ProfilePrefix)});
}

template <typename Ask>
auto ProfileDesktop::Asked(NeedsUser kind, Ask ask) {
  // Only a running session's questions wait for the user; Save's or Exit's boxes do not.
  const bool marks = set_ && form_ && kind != NeedsUser::Nothing &&
                     form_->connection().WorkerExists() && asking_ == NeedsUser::Nothing;
  // The decision is made once, before the question opens. A second box opened inside the first
  // finds asking_ already set, so it neither replaces the outer mark nor clears it on its way out.
  if (marks) {
    // Set before the call, because AskingChanged reads the kind back through Asking().
    asking_ = kind;
    set_->AskingChanged(*form_);
  }
  auto result = ask();
  if (marks) {
    asking_ = NeedsUser::Nothing;
    // The set may have let the form go while the question was open.
    if (set_) set_->AskingChanged(*form_);
  }
  return result;
}

platform::MsgResult ProfileDesktop::MessageBox(const std::string& text, const std::string& caption,
                                               platform::MsgIcon icon, platform::MsgButtons buttons,
                                               platform::MsgResult default_button) {
  // A session's Yes/No/Cancel box is the host key's question; its Yes/No box asks whether a
  // blank pass phrase will do.
  NeedsUser kind = NeedsUser::Nothing;
  if (buttons == platform::MsgButtons::YesNoCancel)
    kind = NeedsUser::HostKey;
  else if (buttons == platform::MsgButtons::YesNo && form_ && form_->session().HostKeyPending)
    kind = NeedsUser::HostKey;
  else if (buttons == platform::MsgButtons::YesNo)
    kind = NeedsUser::PassPhrase;
  return Asked(
      kind, [&] { return inner_.MessageBox(text, Named(caption), icon, buttons, default_button); });
}

bool ProfileDesktop::InputPrompt(const std::string& mask, const std::string& caption,
                                 const std::string& prompt, std::string& value) {
  // The order matters: a question met by the session wins over the key file box, so such a prompt
  // counts as Answer even when UseKeyfile is checked. Without a form the kind stays Nothing and no
  // mark is made.
  NeedsUser kind = NeedsUser::Nothing;
  if (form_) {
    if (form_->session().MetQuestion)
      kind = NeedsUser::Answer;
    else if (form_->controls()["UseKeyfile"].Checked())
      kind = NeedsUser::PassPhrase;
    else
      kind = NeedsUser::Password;
  }
  return Asked(kind, [&] { return inner_.InputPrompt(mask, Named(caption), prompt, value); });
}

void ProfileDesktop::ShowBalloon(const std::string& title, const std::string& text) {
  inner_.ShowBalloon(Named(title), text);
}

// ---------------------------------------------------------------------------------------------
// ProfileSet

struct ProfileSet::Entry {
  // Declared before alive and therefore destroyed after it: when the form's controls go, the
  // observers' weak pointers have already expired.
  std::unique_ptr<KeptProfile> kept;
  std::string prefix;
  // Observers on the form's controls outlive this entry; they look here first.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  // Set by AskingChanged after its notice and cleared when the question closes, so the next
  // question gives a new notice.
  bool notified = false;  // the question open now was notified
  TForm1& form() const { return kept->form(); }
};

// Starts with the idle picture (Tag 1) and an empty menu root; both stay so until the first Open
// runs Rebuild and Refresh.
ProfileSet::ProfileSet(platform::Dispatcher& dispatcher, Hooks hooks)
    : dispatcher_(dispatcher), hooks_(std::move(hooks)) {
  auto& tray = controls_.Add("TrayIcon1", platform::ControlKind::TrayIcon);
  tray.SetTag(1);
  tray.SetHint("Quillmarsh");
  tray.SetVisible(true);
  controls_.Add("PopupMenu1", platform::ControlKind::Other);
}

// Detaching the desktops keeps a question that is still open from calling back into the set.
// alive_ is the set's last member, so it expires before kept_ and the forms in it are destroyed.
ProfileSet::~ProfileSet() {
  *alive_ = false;
  for (auto& e : kept_) {
    *e->alive = false;
    e->kept->desktop().Attach(nullptr, nullptr);
  }
}

// Cuts the last character without looking at it: "work-" gives "work". A prefix that is not empty
// must therefore end in its separator.
std::string ProfileSet::NameOf(const std::string& prefix) {
  return prefix.empty() ? std::string("default") : prefix.substr(0, prefix.size() - 1);
}

std::vector<TForm1*> ProfileSet::forms() const {
  std::vector<TForm1*> out;
  for (auto& e : kept_) out.push_back(&e->form());
  return out;
}

// Compares addresses, not prefixes, so two forms of the same profile are never confused. Null
// means the set no longer keeps the form.
ProfileSet::Entry* ProfileSet::EntryOf(const TForm1& form) const {
  for (auto& e : kept_)
    if (&e->form() == &form) return e.get();
  return nullptr;
}

// A form that is closing counts as absent. Open then asks the make hook for a new one instead of
// showing a window that is about to go.
TForm1* ProfileSet::Find(const std::string& prefix) const {
  for (auto& e : kept_)
    if (e->prefix == prefix && !e->form().Closing()) return &e->form();
  return nullptr;
}

bool ProfileSet::AnyWorker() const {
  for (auto& e : kept_)
    if (e->form().connection().WorkerExists()) return true;
  return false;
}

// Showing a hidden window changes Visible, and the observer from Follow makes the form current. A
// window already visible gives no such change, so MakeCurrent is called directly.
void ProfileSet::ShowWindow(TForm1& form) {
  if (!form.controls()["Form1"].Visible())
    form.Show1Click();
  else
    MakeCurrent(form);
  if (Entry* e = EntryOf(form)) e->kept->desktop().BringToFront();
}

// A kept profile is shown whatever `show` says. Nothing is added to kept_ until the hook has
// returned a profile, so a failed start leaves the set as it was.
bool ProfileSet::Open(const std::string& prefix, Show show) {
  if (ending_) return false;
  if (TForm1* kept = Find(prefix)) {
    ShowWindow(*kept);
    return true;
  }
  if (!hooks_.make) return false;
  std::unique_ptr<KeptProfile> made = hooks_.make(prefix);
  if (!made) return false;
  auto entry = std::make_unique<Entry>();
  entry->kept = std::move(made);
  entry->prefix = prefix;
  Entry& e = *entry;
  // The entry must be in kept_ before the form can reach the set, since EntryOf searches there.
  // The reference e stays valid when the vector grows, because the vector holds pointers.
  kept_.push_back(std::move(entry));
  TForm1& form = e.form();
  // The kept profiles share the main thread: none's retry delay may wait nested in another's.
  form.connection_context().delay_on_worker = true;
  e.kept->desktop().Attach(this, &form);
  // A choice in the Profiles submenu, a new or an imported profile opens beside the others.
  form.SetOnOpenProfile([this, alive = std::weak_ptr<bool>(alive_)](const std::string& name) {
    if (alive.expired()) return static_cast<TForm1*>(nullptr);
    // Turns a menu name back into a prefix, the reverse of NameOf: "work" becomes "work-" and
    // "default" becomes the empty prefix.
    const std::string p = name == "default" ? std::string() : name + "-";
    return Open(p, Show::Window) ? Find(p) : nullptr;
  });
  // The language is the program's, not a profile's: one window's choice is every window's,
  // and the menu's.
  form.SetOnLanguageChosen([this, alive = std::weak_ptr<bool>(alive_)](const std::string& file) {
    if (alive.expired()) return;
    for (auto& other : kept_) other->form().UseLanguage(file);
    ScheduleRebuild();
  });
  form.SetOnClosed([this, alive = std::weak_ptr<bool>(alive_), &form] {
    if (!alive.expired()) Closed(form);
  });
  Follow(e);
  // Set before the window is shown, so the Visible observer finds the form current already and
  // does not ask for a rebuild of its own.
  current_ = &form;
  if (show == Show::Window && !form.controls()["Form1"].Visible()) form.Show1Click();
  ScheduleRebuild();
  Refresh();
  // Runs last, when the form is kept, followed and in the menu, so whatever it changes reaches the
  // tray.
  form.AfterCreate();
  return true;
}

// Subscribes once per form. Only the menu items that exist now are watched; items the form adds
// later are picked up by the next Rebuild.
void ProfileSet::Follow(Entry& e) {
  TForm1& form = e.form();
  std::weak_ptr<bool> alive = e.alive;
  auto refresh = [this, alive](platform::Control&, platform::Change) {
    if (!alive.expired()) Refresh();
  };
  auto& c = form.controls();
  // The picture and hint, the caption (the retry countdown, the end of a session), the toggle.
  c["TrayIcon1"].Subscribe(refresh);
  c["Form1"].Subscribe([this, alive, &form](platform::Control& f, platform::Change what) {
    if (alive.expired()) return;
    if (what == platform::Change::Visible && f.Visible() && current_ != &form) MakeCurrent(form);
    if (what == platform::Change::Caption) Refresh();
  });
  c["Connect1"].Subscribe(refresh);
  // The single window's items follow the profile shown last.
  std::vector<std::string> items;
  // Walks the form's menu with a stack, so submenus of any depth are reached. PopupMenu1 itself is
  // only the start and is not collected.
  std::vector<std::string> parents = {"PopupMenu1"};
  while (!parents.empty()) {
    const std::string parent = parents.back();
    parents.pop_back();
    for (platform::Control* item : c.ChildrenOf(parent)) {
      items.push_back(item->Name());
      parents.push_back(item->Name());
    }
  }
  for (const std::string& name : items) {
    if (IsProfileEntry(c[name])) continue;  // listed anew when the submenu opens
    // Copies only the property that changed, and only for the current form. The item of the same
    // name may be gone from the set's menu at that moment, hence the lookup on each change.
    c[name].Subscribe([this, alive, &form, name](platform::Control& from, platform::Change what) {
      if (alive.expired() || current_ != &form) return;
      platform::Control* mine = controls_.Find(name);
      if (!mine || mine->Parent().empty()) return;
      if (what == platform::Change::Caption) mine->SetCaption(from.Caption());
      if (what == platform::Change::Enabled) mine->SetEnabled(from.Enabled());
      if (what == platform::Change::Visible) mine->SetVisible(from.Visible());
    });
  }
}

void ProfileSet::MakeCurrent(TForm1& form) {
  if (current_ == &form || !EntryOf(form)) return;
  current_ = &form;
  ScheduleRebuild();
}

// Counts the actions now running, so a request for a rebuild made inside one is posted instead of
// removing the clicked item under its own handler. A count rather than a flag allows one click to
// run inside another.
void ProfileSet::Wire(platform::Control& item, std::function<void()> action) {
  item.SetOnClick([this, action = std::move(action)] {
    ++click_depth_;
    action();
    --click_depth_;
  });
}

// Outside a click the menu is rebuilt at once. Inside one a single rebuild is posted, and further
// requests join it: three changes during one click give one Rebuild.
void ProfileSet::ScheduleRebuild() {
  if (click_depth_ == 0 && !rebuild_queued_) {
    Rebuild();
    return;
  }
  if (rebuild_queued_) return;
  rebuild_queued_ = true;
  dispatcher_.Post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    rebuild_queued_ = false;
    Rebuild();
  });
}

void ProfileSet::Rebuild() {
  for (platform::Control* item : controls_.ChildrenOf("PopupMenu1")) {
    std::vector<std::string> names = {item->Name()};
    for (size_t i = 0; i < names.size(); ++i)
      for (platform::Control* child : controls_.ChildrenOf(names[i]))
        names.push_back(child->Name());
    // The list has parents before their children, so going backwards removes each submenu's items
    // before the item that holds them.
    for (auto it = names.rbegin(); it != names.rend(); ++it) controls_.Remove(*it);
  }
  if (kept_.empty()) {
    current_ = nullptr;
    if (hooks_.menu_rebuilt) hooks_.menu_rebuilt();
    return;
  }
  // The menu needs a kept profile to mirror; when the current one is gone, the first in order
  // takes its place.
  if (!current_ || !EntryOf(*current_)) current_ = &kept_.front()->form();
  if (kept_.size() > 1) {
    for (size_t i = 0; i < kept_.size(); ++i) {
      TForm1& form = kept_[i]->form();
      std::weak_ptr<bool> alive = kept_[i]->alive;
      // Added without a caption: the Refresh at the end of Rebuild writes the state line into it.
      controls_.Add(ItemName(i), platform::ControlKind::MenuItem, "PopupMenu1");
      auto& toggle =
          controls_.Add(ItemName(i, "_Connect"), platform::ControlKind::MenuItem, ItemName(i));
      toggle.SetCaption(form.controls()["Connect1"].Caption());
      Wire(toggle, [alive, &form] {
        if (!alive.expired()) form.controls()["Connect1"].Click();
      });
      auto& show =
          controls_.Add(ItemName(i, "_Show"), platform::ControlKind::MenuItem, ItemName(i));
      show.SetCaption(form.messages()[340]);
      Wire(show, [this, alive, &form] {
        if (!alive.expired()) ShowWindow(form);
      });
      auto& close =
          controls_.Add(ItemName(i, "_Close"), platform::ControlKind::MenuItem, ItemName(i));
      close.SetCaption(form.messages()[341]);
      Wire(close, [this, alive, &form] {
        if (!alive.expired()) Close(form);
      });
    }
    // The items for all profiles take their words from the current profile's message table.
    const auto& m = current_->messages();
    controls_.Add(kProfilesEnd, platform::ControlKind::MenuItem, "PopupMenu1").SetCaption("-");
    Wire(controls_.Add(kConnectAll, platform::ControlKind::MenuItem, "PopupMenu1"),
         [this] { ConnectAll(); });
    controls_[kConnectAll].SetCaption(m[342]);
    Wire(controls_.Add(kDisconnectAll, platform::ControlKind::MenuItem, "PopupMenu1"),
         [this] { DisconnectAll(); });
    controls_[kDisconnectAll].SetCaption(m[343]);
    controls_.Add(kAllEnd, platform::ControlKind::MenuItem, "PopupMenu1").SetCaption("-");
  }
  MirrorItems("PopupMenu1");
  Refresh();
  if (hooks_.menu_rebuilt) hooks_.menu_rebuilt();
}

// Copies one level of the current form's menu and calls itself for each item's children. Names are
// kept as they are, because the observers from Follow and the click handlers find the partner item
// by name. current_ must be a kept form, which Rebuild has ensured.
void ProfileSet::MirrorItems(const std::string& parent) {
  auto& theirs = current_->controls();
  std::weak_ptr<bool> alive = EntryOf(*current_)->alive;
  TForm1& form = *current_;
  for (platform::Control* item : theirs.ChildrenOf(parent)) {
    if (IsProfileEntry(*item)) continue;
    const std::string name = item->Name();
    auto& mine = controls_.Add(name, item->Kind(), parent);
    mine.SetCaption(item->Caption());
    mine.SetEnabled(item->Enabled());
    mine.SetVisible(item->Visible());
    if (name == "Exit1") {
      // Exit concerns the whole program, so it runs the set's own handler and not the form's item.
      Wire(mine, [this] { Exit1Click(); });
    } else if (name == "Profiles1") {
      // The submenu opens: the form lists the profiles' files, and the menu shows them.
      Wire(mine, [this, alive, &form] {
        if (alive.expired()) return;
        form.controls()["Profiles1"].Click();
        MirrorProfileEntries();
      });
    } else {
      // Looks the form's item up at the time of the click, since it may have been removed after
      // the menu was copied.
      Wire(mine, [alive, &form, name] {
        if (alive.expired()) return;
        if (platform::Control* c = form.controls().Find(name)) c->Click();
      });
    }
    MirrorItems(name);
  }
  if (parent == "Profiles1") MirrorProfileEntries();
}

// Replaces the profile entries and leaves the submenu's fixed items alone. It runs after the form
// has listed its files again, and whenever the menu is rebuilt.
void ProfileSet::MirrorProfileEntries() {
  if (!current_) return;
  for (platform::Control* item : controls_.ChildrenOf("Profiles1"))
    if (IsProfileEntry(*item)) controls_.Remove(item->Name());
  TForm1& form = *current_;
  std::weak_ptr<bool> alive = EntryOf(form)->alive;
  for (platform::Control* item : form.controls().ChildrenOf("Profiles1")) {
    if (!IsProfileEntry(*item)) continue;
    const std::string name = item->Name();
    auto& mine = controls_.Add(name, platform::ControlKind::MenuItem, "Profiles1");
    mine.SetCaption(item->Caption());
    // Every kept profile is marked; set before the click handler, which a change would run.
    const std::string caption = item->Caption();
    // An entry "work" is looked up as "work-", so the mark means kept and not closing, whether or
    // not the profile is connected.
    mine.SetChecked(Find(caption == "default" ? std::string() : caption + "-") != nullptr);
    Wire(mine, [alive, &form, name] {
      if (alive.expired()) return;
      if (platform::Control* c = form.controls().Find(name)) c->Click();
    });
  }
}

// Adds and removes nothing, so it may run during a click. Items are looked up with Find because a
// new profile has none until the menu is rebuilt.
void ProfileSet::Refresh() {
  auto& tray = controls_["TrayIcon1"];
  if (kept_.empty()) return;
  if (kept_.size() == 1) {
    auto& theirs = kept_.front()->form().controls()["TrayIcon1"];
    tray.SetHint(theirs.Hint());
    tray.SetTag(theirs.Tag());
    return;
  }
  // Connecting while any is being set up or waits to reconnect; connected when every one that
  // should be up is; idle when none should be.
  bool busy = false, up = false;
  std::string tooltip;
  for (size_t i = 0; i < kept_.size(); ++i) {
    TForm1& form = kept_[i]->form();
    const int tag = form.controls()["TrayIcon1"].Tag();
    busy = busy || tag == 2;
    up = up || tag == 3;
    const std::string line = StateLine(form);
    tooltip += (tooltip.empty() ? "" : "\n") + line;
    if (platform::Control* item = controls_.Find(ItemName(i))) item->SetCaption(line);
    if (platform::Control* toggle = controls_.Find(ItemName(i, "_Connect")))
      toggle->SetCaption(form.controls()["Connect1"].Caption());
  }
  tray.SetHint(tooltip);
  // Busy wins over up: tags 3, 2 and 1 give 2, tags 3 and 1 give 3, and 1 and 1 give 1.
  tray.SetTag(busy ? 2 : up ? 3 : 1);
}

// The first match wins: an open question, then the retry countdown, then the picture's tag, and
// last the outcome of a session that ended for want of its user. A profile waiting to reconnect
// thus shows its seconds whatever its tag is.
std::string ProfileSet::StateLine(TForm1& form) const {
  const auto& m = form.messages();
  const std::string name = NameOf(form.state().ProfilePrefix);
  Entry* e = EntryOf(form);
  switch (e ? e->kept->desktop().Asking() : NeedsUser::Nothing) {
    case NeedsUser::Password:
      return m.Format(335, {name});
    case NeedsUser::PassPhrase:
      return m.Format(336, {name});
    case NeedsUser::Answer:
      return m.Format(337, {name});
    case NeedsUser::HostKey:
      return m.Format(338, {name});
    case NeedsUser::Nothing:
      break;
  }
  // The picture tells the session's phase, and changes with it: the worker's own end changes
  // nothing the set could see.
  auto& session = form.session();
  const int tag = form.controls()["TrayIcon1"].Tag();
  if (session.RetrySecondsLeft > 0)
    return m.Format(332, {name, std::to_string(session.RetrySecondsLeft)});
  if (tag == 3) {
    // The time is shown only when a round trip has been measured; until then the line says
    // connected without a number.
    if (auto rtt = form.monitor().Health().LastRoundTrip())
      return m.Format(330, {name, std::to_string(*rtt)});
    return m.Format(331, {name});
  }
  if (tag == 2) return m.Format(333, {name});
  if (session.Outcome == connection::SessionOutcome::NeedsUser) return m.Format(339, {name});
  return m.Format(334, {name});
}

// Called by ProfileDesktop when a question opens and again when it closes. With one profile kept
// no notice is given, but the tray is refreshed all the same.
void ProfileSet::AskingChanged(TForm1& form) {
  Entry* e = EntryOf(form);
  if (!e) return;
  const NeedsUser asking = e->kept->desktop().Asking();
  if (asking == NeedsUser::Nothing) {
    e->notified = false;
  } else if (!e->notified && kept_.size() > 1) {
    // Once per question: the window may be hidden behind another profile's.
    e->notified = true;
    form.log().ShowNotice("Quillmarsh", StateLine(form));
  }
  Refresh();
}

// Does nothing for the last profile, during an exit, or for a form already closing, so a second
// click on the item cannot start a second close.
void ProfileSet::Close(TForm1& form) {
  if (kept_.size() < 2 || ending_ || !EntryOf(form) || form.Closing()) return;
  // Whatever it asks: closing a profile is no exit of the program.
  form.SessionEndHandler(true);
  form.FormCloseQuery();
}

// During an exit the entries stay in kept_ and are only checked: with three profiles, the first
// two reports return early and the third ends the program.
void ProfileSet::Closed(TForm1& form) {
  if (ending_) {
    for (auto& e : kept_)
      if (!e->form().Closed()) return;
    TellEnded();
    return;
  }
  // Let go once the form's own close has returned.
  dispatcher_.Post([this, alive = std::weak_ptr<bool>(alive_), &form] {
    if (!alive.expired()) Remove(form);
  });
}

// The entry leaves kept_ and current_ is moved on before the form is destroyed, so nothing that
// runs during its destruction can find it through the set. A form already let go is ignored.
void ProfileSet::Remove(TForm1& form) {
  auto it = std::find_if(kept_.begin(), kept_.end(),
                         [&](const std::unique_ptr<Entry>& e) { return &e->form() == &form; });
  if (it == kept_.end()) return;
  *(*it)->alive = false;
  (*it)->kept->desktop().Attach(nullptr, nullptr);
  std::unique_ptr<Entry> gone = std::move(*it);
  kept_.erase(it);
  if (current_ == &form) current_ = kept_.empty() ? nullptr : &kept_.front()->form();
  gone.reset();
  ScheduleRebuild();
  Refresh();
}

// The question goes to the inner desktop, so it bears the program's name alone and is not marked
// as a profile waiting for its user. Only the current profile's ConfirmClose counts, and it is
// skipped when that form is already shutting down.
void ProfileSet::Exit1Click() {
  if (ending_ || !current_) return;
  TForm1& asker = *current_;
  if (asker.controls()["ConfirmClose"].Checked() && !asker.state().ShuttingDown) {
    Entry* e = EntryOf(asker);
    if (e->kept->desktop().inner().MessageBox(
            asker.messages()[56], "Quillmarsh", platform::MsgIcon::Confirmation,
            platform::MsgButtons::YesNo) != platform::MsgResult::Yes)
      return;
  }
  SystemStop();
}

// ending_ is set before any form is stopped: from then on Open and Close refuse, and Closed counts
// forms instead of removing them. With no profile kept no form will report, so the end is told
// here.
void ProfileSet::SystemStop() {
  if (ending_) return;
  ending_ = true;
  ForEachOpenForm([](TForm1& form) { form.SystemStop(); });
  if (kept_.empty()) TellEnded();
}

void ProfileSet::PrepareForSleep(bool start) {
  ForEachOpenForm([start](TForm1& form) { form.PrepareForSleep(start); });
}

void ProfileSet::ForEachOpenForm(const std::function<void(TForm1&)>& act) {
  // An act lets events run: another profile may close (and be let go) meanwhile.
  std::vector<std::pair<std::weak_ptr<bool>, TForm1*>> forms;
  // Each form is paired with its entry's weak pointer, which is checked before the form pointer is
  // used.
  for (auto& e : kept_) forms.emplace_back(e->alive, &e->form());
  for (auto& [alive, form] : forms)
    if (!alive.expired() && !form->Closing()) act(*form);
}

// Both SystemStop and Closed can arrive here; the flag is set before the hook runs, so a call from
// within the hook does nothing.
void ProfileSet::TellEnded() {
  if (ended_) return;
  ended_ = true;
  if (hooks_.ended) hooks_.ended();
}

// Passes over profiles that already have a worker and those without a server name, which have
// nothing to connect to.
void ProfileSet::ConnectAll() {
  for (TForm1* form : forms())
    if (!form->Closing() && !form->connection().WorkerExists() &&
        !form->controls()["SSHServer"].Text().empty())
      form->controls()["Connect"].Click();
}

// Tests the worker the other way round from ConnectAll, so profiles that are not running are left
// alone.
void ProfileSet::DisconnectAll() {
  for (TForm1* form : forms())
    if (!form->Closing() && form->connection().WorkerExists()) form->connection().ConnectClick();
}

// Hands over the current profile's own desktop along with its form, so that the window brought
// forward belongs to the same profile.
void ProfileSet::TrayIconClick() {
  if (!current_) return;
  TrayIcon1DblClick(*current_, EntryOf(*current_)->kept->desktop());
}

}  // namespace qm::ui
