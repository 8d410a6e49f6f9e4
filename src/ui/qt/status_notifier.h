// The tray icon on the desktops' StatusNotifierItem panels (KDE, GNOME's AppIndicator
// extension, waybar, xfce4-panel): an item and its menu (com.canonical.dbusmenu) on the session
// bus, given to every org.kde.StatusNotifierWatcher that appears, also one that comes after the
// program or comes back after it went away. The menu is the model's PopupMenu1 tree: each
// control keeps one id for the program's life, and a panel hears of a change once, with only
// what changed.
#pragma once
#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/controls.h"

class QDBusServiceWatcher;
class QDBusMessage;

namespace qm::ui::qt {

class StatusNotifierItem : public QObject {
  Q_OBJECT

 public:
  struct Handlers {
    std::function<void()> activate;                  // a click on the icon
    std::function<void()> secondary_activate;        // a middle click
    std::function<void(int x, int y)> context_menu;  // a panel that draws no menu of its own
    // Before a submenu opens: the model fills it (the profile entries).
    std::function<void(const std::string& submenu)> about_to_show;
    std::function<void(const std::string& item)> clicked;
  };
  // `menu_root` names the control whose children are the menu's top level. Nothing goes on
  // the bus until Start.
  StatusNotifierItem(platform::Controls& controls, std::string menu_root, Handlers handlers,
                     QDBusConnection bus = QDBusConnection::sessionBus(),
                     QObject* parent = nullptr);
  ~StatusNotifierItem() override;

  // Puts the item on the bus and follows the watcher. False without a session bus.
  bool Start();
  // A watcher with a panel behind it has the item: the icon is on the screen.
  bool Shown() const { return watcher_present_ && host_registered_ && registered_; }
  // An org.kde.StatusNotifierWatcher runs on the bus (a panel may still be coming).
  bool WatcherPresent() const { return watcher_present_; }
  // Called with Shown() whenever the watcher, the panel or the registration changed.
  void SetOnShownChanged(std::function<void(bool)> fn) { on_shown_changed_ = std::move(fn); }

  void SetIcon(const QIcon& icon);
  void SetToolTip(const QString& text);

  // The menu as the bus shows it, brought up to date with the model; true when anything
  // changed (and the panels were told).
  bool SyncMenu();
  // The bus name the item is registered under.
  const QString& ServiceName() const { return service_; }

  // The watcher says a panel has come.
  Q_SLOT void OnHostRegistered();

  // Answers the bus's calls on the item's two objects.
  bool HandleItemCall(const QDBusMessage& message);
  bool HandleMenuCall(const QDBusMessage& message);

 private:
  struct Node {
    int parent = 0;
    std::string control;  // empty for the root
    QVariantMap properties;
    std::vector<int> children;
  };
  using Menu = std::map<int, Node>;

  Menu BuildMenu();
  void AddChildren(Menu& menu, int id, const std::string& control);
  int IdOf(const std::string& control);
  const Node* NodeOf(int id) const;
  QVariant LayoutOf(int id, int depth, const QStringList& names) const;
  QVariantMap ItemProperties() const;
  void WatcherAppeared();
  void WatcherGone();
  void RegisterWithWatcher();
  void ReadHostRegistered();
  void SetState(bool* flag, bool value);
  void Emit(const QString& path, const QString& interface, const QString& name,
            const QVariantList& args = {});
  void QueueMenuSync();
  // An item of the menu opens: the model fills it; true when the menu changed.
  bool Opening(int id);

  platform::Controls& controls_;
  std::string root_;
  Handlers handlers_;
  QDBusConnection bus_;
  QString service_;
  std::unique_ptr<QObject> item_object_;
  std::unique_ptr<QObject> menu_object_;
  QDBusServiceWatcher* watcher_ = nullptr;
  bool started_ = false;
  bool watcher_present_ = false;
  bool host_registered_ = false;
  bool registered_ = false;
  std::function<void(bool)> on_shown_changed_;
  QIcon icon_;
  QString tooltip_;
  // The menu's ids, one per control name for the program's life; 0 is the root.
  std::map<std::string, int> ids_;
  int next_id_ = 1;
  Menu menu_;
  uint revision_ = 1;
  bool sync_queued_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qm::ui::qt
