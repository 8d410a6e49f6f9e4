// The tray icon and its menu as a view of the window model: TrayIcon1 (its Tag picks the
// picture, its Hint is the tooltip) and PopupMenu1's items, kept in step with the model.
#pragma once
#include <QAbstractNativeEventFilter>
#include <QElapsedTimer>
#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/desktop.h"
#include "ui/form.h"
#include "ui/profile_set.h"
#include "ui/qt/status_notifier.h"
#include "ui/tray.h"

namespace qm::ui::qt {

// The picture for TrayIcon1's Tag: 1 idle, 2 connecting, 3 connected (others: idle).
QIcon TrayPicture(int tag);
// The program's one icon for its windows and the task bar, the same picture as the launcher's
// and the software centre's (quillmarsh.svg), apart from the three that tell the tunnel's state.
QIcon ProgramIcon();

// The icon goes to a StatusNotifierItem panel whenever one runs (on the session bus), and on X11
// to an XEmbed tray while none does.
class TrayIcon : public QObject {
 public:
  TrayIcon(TForm1& form, platform::Desktop& desktop, QObject* parent = nullptr);
  // The one icon of the profiles a program keeps: the set's picture, tooltip and menu.
  explicit TrayIcon(ProfileSet& set, QObject* parent = nullptr);
  ~TrayIcon() override;

  // The model's menu items came or went: the menu is built anew once the click that changed
  // them has run.
  void RebuildMenu();

  // The tray menu at a screen position (a right click on the window).
  void PopupMenuAt(const QPoint& global);

  // Whether a tray shows the icon now.
  bool Available() const;
  // Called with Available() whenever it changes.
  void SetOnAvailableChanged(std::function<void(bool)> fn) { on_available_ = std::move(fn); }

  // The icon as Qt's own tray icon draws it (an XEmbed tray), created when first asked for.
  QSystemTrayIcon& icon();
  // The Qt icon while it is the one in use, else nullptr.
  QSystemTrayIcon* QtIconInUse() const { return use_qt_icon_ ? qt_icon_.get() : nullptr; }
  StatusNotifierItem& item() { return item_; }
  QMenu& menu() { return *menu_; }
  // Tests: the steady clock, in milliseconds, that tells one click gesture from the next.
  void SetClickClock(std::function<int64_t()> now) { click_clock_ = std::move(now); }
  // The picture shown now, by TrayIcon1's Tag.
  int PictureTag() const { return picture_; }

 private:
  // `controls` holds TrayIcon1 and the PopupMenu1 tree; `activate` runs the icon's click.
  TrayIcon(platform::Controls& controls, std::function<void()> activate, QObject* parent);
  void Follow(platform::Control& item, QAction* action);
  void QueueMenuSync();
  void FillMenu(QMenu& menu, const std::string& parent, bool follow);
  void RebuildProfiles();
  void ShowPicture(int tag);
  void Clicked(TrayClick kind);
  // Picks the Qt icon or the item, and says so when whether a tray shows the icon changed.
  void FollowTrays();

  platform::Controls& controls_;
  std::function<void()> activate_;
  bool rebuild_queued_ = false;
  bool sync_queued_ = false;
  std::unique_ptr<QSystemTrayIcon> qt_icon_;
  bool use_qt_icon_ = false;
  bool xembed_tray_ = false;
  bool last_available_ = false;
  // Follows the X events after which an XEmbed tray may have come or gone.
  std::unique_ptr<QAbstractNativeEventFilter> xembed_events_;
  bool follow_queued_ = false;
  std::function<void(bool)> on_available_;
  std::unique_ptr<QMenu> menu_;
  QMenu* profiles_ = nullptr;
  int picture_ = 0;
  TrayClickFilter clicks_;
  QElapsedTimer since_start_;
  std::function<int64_t()> click_clock_;
  // Observers of the model outlive this view; they look here before touching it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  StatusNotifierItem item_;
};

}  // namespace qm::ui::qt
