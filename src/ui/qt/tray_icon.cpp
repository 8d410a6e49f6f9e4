#include "ui/qt/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSvgRenderer>

#include "ui/main_window.h"
#include "ui/tray.h"

namespace qm::ui::qt {

namespace {

QIcon RenderSvg(const QString& path) {
  QSvgRenderer svg(path);
  QIcon icon;
  // Drawn at each size a panel asks for, so that no size is scaled from another.
  for (int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

QIcon TrayPicture(int tag) {
  static const QIcon idle = RenderSvg(QStringLiteral(":/icons/idle.svg"));
  static const QIcon connecting = RenderSvg(QStringLiteral(":/icons/connecting.svg"));
  static const QIcon connected = RenderSvg(QStringLiteral(":/icons/connected.svg"));
  switch (tag) {
    case 2:
      return connecting;
    case 3:
      return connected;
    default:
      return idle;
  }
}

QIcon ProgramIcon() {
  static const QIcon program = RenderSvg(QStringLiteral(":/icons/quillmarsh.svg"));
  return program;
}

namespace {

// After an X event that may mean an XEmbed tray came or went, Qt is asked again once its own
// handling of the event is done: Qt's tray icon embeds itself, but does not say so.
constexpr int kXEmbedSettleMs = 100;

// An XEmbed tray's manager announces itself to the root window (a client message); when it
// ends, its window is destroyed and the icons it held go back to the root window. Nothing else
// needs a look, so an idle program is not woken to ask.
class XEmbedTrayEvents : public QAbstractNativeEventFilter {
 public:
  explicit XEmbedTrayEvents(std::function<void()> changed) : changed_(std::move(changed)) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t" || !message) return false;
    // An X event's first byte is its kind; the top bit marks one another client sent.
    constexpr uint8_t kDestroyNotify = 17, kUnmapNotify = 18, kReparentNotify = 21,
                      kClientMessage = 33;
    const uint8_t kind = *static_cast<const uint8_t*>(message) & 0x7f;
    if (kind == kDestroyNotify || kind == kUnmapNotify || kind == kReparentNotify ||
        kind == kClientMessage)
      changed_();
    return false;
  }

 private:
  std::function<void()> changed_;
};

bool OnX11() {
  return QGuiApplication::platformName() == QLatin1String("xcb");
}

}  // namespace

TrayIcon::TrayIcon(TForm1& form, platform::Desktop& desktop, QObject* parent)
    : TrayIcon(
          form.controls(), [&form, &desktop] { TrayIcon1DblClick(form, desktop); }, parent) {}

TrayIcon::TrayIcon(ProfileSet& set, QObject* parent)
    : TrayIcon(
          set.controls(), [&set] { set.TrayIconClick(); }, parent) {}

TrayIcon::TrayIcon(platform::Controls& controls, std::function<void()> activate, QObject* parent)
    : QObject(parent),
      controls_(controls),
      activate_(std::move(activate)),
      menu_(std::make_unique<QMenu>()),
      clicks_(QApplication::doubleClickInterval()),
      item_(controls, "PopupMenu1",
            {[this] { Clicked(TrayClick::Single); }, [this] { Clicked(TrayClick::Middle); },
             [this](int x, int y) { PopupMenuAt(QPoint(x, y)); },
             [this](const std::string& submenu) {
               if (platform::Control* c = controls_.Find(submenu)) c->Click();
             },
             [this](const std::string& name) {
               if (platform::Control* c = controls_.Find(name)) c->Click();
             }}) {
  since_start_.start();
  click_clock_ = [this] { return since_start_.elapsed(); };
  menu_->setObjectName("PopupMenu1");
  FillMenu(*menu_, "PopupMenu1", true);

  auto& tray = controls_["TrayIcon1"];
  ShowPicture(tray.Tag());
  item_.SetToolTip(QString::fromStdString(tray.Hint()));
  std::weak_ptr<bool> alive = alive_;
  tray.Subscribe([this, alive](platform::Control& c, platform::Change what) {
    if (alive.expired()) return;
    if (what == platform::Change::Hint) {
      item_.SetToolTip(QString::fromStdString(c.Hint()));
      if (qt_icon_) qt_icon_->setToolTip(QString::fromStdString(c.Hint()));
    } else if (what == platform::Change::Visible) {
      FollowTrays();
    } else if (what == platform::Change::Other) {
      ShowPicture(c.Tag());
    }
  });
  item_.SetOnShownChanged([this](bool) { FollowTrays(); });
  item_.Start();
  FollowTrays();
}

TrayIcon::~TrayIcon() {
  if (xembed_events_ && QCoreApplication::instance())
    QCoreApplication::instance()->removeNativeEventFilter(xembed_events_.get());
}

QSystemTrayIcon& TrayIcon::icon() {
  if (!qt_icon_) {
    auto& tray = controls_["TrayIcon1"];
    qt_icon_ = std::make_unique<QSystemTrayIcon>();
    qt_icon_->setIcon(TrayPicture(picture_));
    qt_icon_->setToolTip(QString::fromStdString(tray.Hint()));
    qt_icon_->setContextMenu(menu_.get());
    // StatusNotifierItem panels report a click only, never a double click: either runs the
    // double click's handler, once per gesture.
    connect(qt_icon_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) {
              Clicked(r == QSystemTrayIcon::Trigger       ? TrayClick::Single
                      : r == QSystemTrayIcon::DoubleClick ? TrayClick::Double
                      : r == QSystemTrayIcon::MiddleClick ? TrayClick::Middle
                                                          : TrayClick::Context);
            });
    if (!OnX11()) {
      // Where no XEmbed tray can be (tests offscreen), the Qt icon only mirrors the model.
      use_qt_icon_ = true;
      qt_icon_->setVisible(tray.Visible());
    }
  }
  return *qt_icon_;
}

void TrayIcon::Clicked(TrayClick kind) {
  if (clicks_.Acts(kind, click_clock_()) && activate_) activate_();
}

bool TrayIcon::Available() const {
  return item_.Shown() || (use_qt_icon_ && xembed_tray_);
}

void TrayIcon::FollowTrays() {
  const bool visible = controls_["TrayIcon1"].Visible();
  if (OnX11()) {
    // Qt's icon goes to an XEmbed tray, and only while no StatusNotifierItem watcher runs:
    // made while one runs, it would be a second item on the panel.
    use_qt_icon_ = !item_.WatcherPresent();
    if (use_qt_icon_) icon();
    if (qt_icon_) qt_icon_->setVisible(use_qt_icon_ && visible);
    xembed_tray_ = use_qt_icon_ && QSystemTrayIcon::isSystemTrayAvailable();
    if (use_qt_icon_ && !xembed_events_) {
      std::weak_ptr<bool> alive = alive_;
      xembed_events_ = std::make_unique<XEmbedTrayEvents>([this, alive] {
        if (alive.expired() || follow_queued_) return;
        follow_queued_ = true;
        QTimer::singleShot(kXEmbedSettleMs, this, [this] {
          follow_queued_ = false;
          FollowTrays();
        });
      });
      QCoreApplication::instance()->installNativeEventFilter(xembed_events_.get());
    } else if (!use_qt_icon_ && xembed_events_) {
      QCoreApplication::instance()->removeNativeEventFilter(xembed_events_.get());
      xembed_events_.reset();
    }
  } else if (qt_icon_) {
    qt_icon_->setVisible(visible);
  }
  const bool available = Available();
  if (available == last_available_) return;
  last_available_ = available;
  if (on_available_) on_available_(available);
}

void TrayIcon::ShowPicture(int tag) {
  if (tag == picture_) return;
  picture_ = tag;
  item_.SetIcon(TrayPicture(tag));
  if (qt_icon_) qt_icon_->setIcon(TrayPicture(tag));
}

void TrayIcon::Follow(platform::Control& item, QAction* action) {
  std::weak_ptr<bool> alive = alive_;
  QPointer<QAction> target(action);
  item.Subscribe([this, alive, target](platform::Control& c, platform::Change what) {
    if (alive.expired()) return;
    // The panels hear of items made after the icon, too.
    QueueMenuSync();
    if (!target) return;
    if (what == platform::Change::Caption)
      target->setText(QString::fromStdString(c.Caption()));
    else if (what == platform::Change::Enabled)
      target->setEnabled(c.Enabled());
    else if (what == platform::Change::Visible)
      target->setVisible(c.Visible());
  });
}

void TrayIcon::FillMenu(QMenu& menu, const std::string& parent, bool follow) {
  auto& controls = controls_;
  for (platform::Control* item : controls.ChildrenOf(parent)) {
    QAction* action;
    if (IsMenuSeparator(*item)) {
      action = menu.addSeparator();
    } else if (!controls.ChildrenOf(item->Name()).empty()) {
      QMenu* sub = menu.addMenu(QString::fromStdString(item->Caption()));
      sub->setObjectName(QString::fromStdString(item->Name()));
      action = sub->menuAction();
      if (item->Name() == "Profiles1") {
        profiles_ = sub;
        connect(sub, &QMenu::aboutToShow, this, [this] { RebuildProfiles(); });
      }
      FillMenu(*sub, item->Name(), follow);
    } else {
      action = menu.addAction(QString::fromStdString(item->Caption()));
      if (IsProfileEntry(*item)) {
        action->setCheckable(true);
        action->setChecked(item->Checked());
      }
      // Looked up when chosen: the profile entries are replaced while the menu lives.
      const std::string name = item->Name();
      connect(action, &QAction::triggered, this, [this, name] {
        if (platform::Control* c = controls_.Find(name)) c->Click();
      });
    }
    action->setObjectName(QString::fromStdString(item->Name()));
    action->setEnabled(item->Enabled());
    action->setVisible(item->Visible());
    if (follow) Follow(*item, action);
  }
}

void TrayIcon::RebuildProfiles() {
  // The model's handler lists the entries; this view only shows what it listed.
  if (platform::Control* item = controls_.Find("Profiles1")) item->Click();
  if (!profiles_) return;
  profiles_->clear();
  // The fixed entries (Create Profile, the separator) are followed again with the new actions;
  // their old observers find their actions gone and do nothing.
  FillMenu(*profiles_, "Profiles1", false);
}

void TrayIcon::QueueMenuSync() {
  if (sync_queued_) return;
  sync_queued_ = true;
  std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(0, this, [this, alive] {
    if (alive.expired()) return;
    sync_queued_ = false;
    item_.SyncMenu();
  });
}

void TrayIcon::RebuildMenu() {
  if (rebuild_queued_) return;
  rebuild_queued_ = true;
  // Not inside the click of one of the menu's own actions: the menu would delete it.
  std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(0, this, [this, alive] {
    if (alive.expired()) return;
    rebuild_queued_ = false;
    for (QMenu* sub : menu_->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly))
      sub->deleteLater();
    menu_->clear();
    profiles_ = nullptr;
    FillMenu(*menu_, "PopupMenu1", true);
    item_.SyncMenu();
  });
}

void TrayIcon::PopupMenuAt(const QPoint& global) {
  menu_->popup(global);
}

}  // namespace qm::ui::qt
