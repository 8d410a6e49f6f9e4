/*
 * Shows the tray icon and its menu to desktop panels over D-Bus. Start puts two virtual objects on
 * the bus, one for the icon and one for the menu, and follows the panel's watcher service;
 * whenever that service gains an owner, the item registers with it anew. Incoming calls reach
 * HandleItemCall and HandleMenuCall, which answer from icon_, tooltip_ and menu_, a snapshot of
 * the control tree. SyncMenu compares a fresh snapshot with the old one and signals the
 * differences. Clicks are answered on the bus first and acted on from the event loop afterwards.
 */
#include "ui/qt/status_notifier.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QImage>
#include <QTimer>
#include <atomic>

#include "ui/main_window.h"

namespace {

// The wire forms of the two interfaces.
struct SniPixmap {
  int width = 0;
  int height = 0;
  // Holds width * height * 4 bytes, with the rows packed one after another without padding.
  QByteArray argb;  // ARGB32, network byte order
};
using SniPixmaps = QList<SniPixmap>;
// Marshals as (sa(iiay)ss), the type kItemXml gives for ToolTip. ItemProperties fills in the title
// alone.
struct SniToolTip {
  QString icon_name;
  SniPixmaps pixmaps;
  QString title;
  QString text;
};
// One entry with as much of its subtree as was asked for; marshals as (ia{sv}av).
struct MenuLayout {
  int id = 0;
  QVariantMap properties;
  QList<MenuLayout> children;
};
// Marshals as (ia{sv}). It serves both the answer to GetGroupProperties and the
// ItemsPropertiesUpdated signal.
struct MenuItemProperties {
  int id = 0;
  QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;
// Marshals as (ias). The signal's second argument needs this type even though SyncMenu sends the
// list empty.
struct MenuItemRemoved {
  int id = 0;
  QStringList names;
};
using MenuItemRemovedList = QList<MenuItemRemoved>;
// HandleMenuCall uses only id and event; data and timestamp must still be read so that each (isvu)
// in an EventGroup is consumed whole.
struct MenuEvent {
  int id = 0;
  QString event;
  QDBusVariant data;
  uint timestamp = 0;
};
using MenuEventList = QList<MenuEvent>;

}  // namespace

// The macro specializes a Qt template and has to stand at global scope, so the anonymous namespace
// is closed before it and reopened after it.
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)
Q_DECLARE_METATYPE(MenuLayout)
Q_DECLARE_METATYPE(MenuItemProperties)
Q_DECLARE_METATYPE(MenuItemRemoved)
Q_DECLARE_METATYPE(MenuEvent)

namespace {

// D-Bus carries types and positions but no field names, so the two operators of a type must stream
// the same fields in the same order. Registration also runs the writer on a default value to work
// out the signature, so it has to cope with empty fields.
QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& p) {
  arg.beginStructure();
  arg << p.width << p.height << p.argb;
  arg.endStructure();
  return arg;
}
// Registration takes both directions, so a type that this program only sends needs a reader too.
const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& p) {
  arg.beginStructure();
  arg >> p.width >> p.height >> p.argb;
  arg.endStructure();
  return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& t) {
  arg.beginStructure();
  arg << t.icon_name << t.pixmaps << t.title << t.text;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& t) {
  arg.beginStructure();
  arg >> t.icon_name >> t.pixmaps >> t.title >> t.text;
  arg.endStructure();
  return arg;
}
// A D-Bus signature cannot refer to itself, so children of the same type cannot be nested
// directly. Each child is wrapped in a variant, which carries its own signature, and marshalling
// it runs this operator again until an entry has no children.
QDBusArgument& operator<<(QDBusArgument& arg, const MenuLayout& m) {
  arg.beginStructure();
  arg << m.id << m.properties;
  // The element type is named up front because an entry without children still has to send a
  // typed, empty array.
  arg.beginArray(QMetaType::fromType<QDBusVariant>());
  for (const MenuLayout& child : m.children) arg << QDBusVariant(QVariant::fromValue(child));
  arg.endArray();
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuLayout& m) {
  arg.beginStructure();
  arg >> m.id >> m.properties;
  arg.beginArray();
  // Reading into a layout that was used before replaces its children instead of adding to them.
  m.children.clear();
  while (!arg.atEnd()) {
    QDBusVariant v;
    arg >> v;
    // The variant holds a structure that is not decoded yet; qdbus_cast runs this operator on it
    // for the next level down.
    m.children.push_back(qdbus_cast<MenuLayout>(v.variant()));
  }
  arg.endArray();
  arg.endStructure();
  return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const MenuItemProperties& p) {
  arg.beginStructure();
  arg << p.id << p.properties;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuItemProperties& p) {
  arg.beginStructure();
  arg >> p.id >> p.properties;
  arg.endStructure();
  return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const MenuItemRemoved& p) {
  arg.beginStructure();
  arg << p.id << p.names;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuItemRemoved& p) {
  arg.beginStructure();
  arg >> p.id >> p.names;
  arg.endStructure();
  return arg;
}
QDBusArgument& operator<<(QDBusArgument& arg, const MenuEvent& e) {
  arg.beginStructure();
  arg << e.id << e.event << e.data << e.timestamp;
  arg.endStructure();
  return arg;
}
const QDBusArgument& operator>>(const QDBusArgument& arg, MenuEvent& e) {
  arg.beginStructure();
  arg >> e.id >> e.event >> e.data >> e.timestamp;
  arg.endStructure();
  return arg;
}

// The initializer of the static runs once per process, however many items are created. It has to
// run before a message carries one of these types, which is why the constructor calls it first.
void RegisterTypes() {
  static const bool done = [] {
    qDBusRegisterMetaType<SniPixmap>();
    qDBusRegisterMetaType<SniPixmaps>();
    qDBusRegisterMetaType<SniToolTip>();
    qDBusRegisterMetaType<MenuLayout>();
    qDBusRegisterMetaType<QList<MenuLayout>>();
    qDBusRegisterMetaType<MenuItemProperties>();
    qDBusRegisterMetaType<MenuItemPropertiesList>();
    qDBusRegisterMetaType<MenuItemRemoved>();
    qDBusRegisterMetaType<MenuItemRemovedList>();
    qDBusRegisterMetaType<MenuEvent>();
    qDBusRegisterMetaType<MenuEventList>();
    return true;
  }();
  (void)done;
}

// Used as the service name and, in calls and signals, as the interface name too.
const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
// Watchers look for an item at this path when it registers with a bus name alone, as
// RegisterWithWatcher does.
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
// Panels learn this path from the item's Menu property.
const QString kMenuPath = QStringLiteral("/MenuBar");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kIntrospectable = QStringLiteral("org.freedesktop.DBus.Introspectable");

// The names and types here have to agree with what ItemProperties fills in and HandleItemCall
// accepts; a property added in one place is needed in the other.
const char kItemXml[] = R"xml(  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
)xml";

// The types have to match what the stream operators above produce: the layout result (ia{sv}av),
// for example, is a marshalled MenuLayout.
const char kMenuXml[] = R"xml(  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg name="revision" type="u"/>
      <arg name="parent" type="i"/>
    </signal>
    <signal name="ItemActivationRequested">
      <arg name="id" type="i"/>
      <arg name="timestamp" type="u"/>
    </signal>
  </interface>
)xml";

// Appended to the description of both objects, since AnswerProperties and AnswerIntrospect serve
// both.
const char kStandardXml[] = R"xml(  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
    <signal name="PropertiesChanged"><arg type="s"/><arg type="a{sv}"/><arg type="as"/></signal>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
)xml";

// A menu caption's accelerator ("&x") in the panels' form ("_x"); "&&" is a plain "&".
QString MenuLabel(const std::string& caption) {
  // For example "&Save_as" becomes "_Save__as" and "A && B" becomes "A & B"; a single "&" at the
  // very end stays as it is.
  const QString text = QString::fromStdString(caption);
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    const QChar ch = text[i];
    if (ch == '&' && i + 1 < text.size()) {
      ++i;
      out += text[i] == '&' ? QStringLiteral("&") : QStringLiteral("_") + text[i];
    } else if (ch == '_') {
      // A single underscore would mark the next letter as the accelerator, so a literal one is
      // doubled.
      out += QStringLiteral("__");
    } else {
      out += ch;
    }
  }
  return out;
}

// Renders the icon in several sizes so that a panel can pick the one nearest to its height. A null
// icon gives an empty list.
SniPixmaps Pixmaps(const QIcon& icon) {
  SniPixmaps out;
  if (icon.isNull()) return out;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    // In this format each pixel is one 32-bit QRgb with colours not multiplied by alpha; the cast
    // of the rows below relies on that.
    const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    if (image.isNull()) continue;
    SniPixmap p;
    // Taken from the image and not from size, because an icon may return a pixmap of other
    // dimensions than those asked for.
    p.width = image.width();
    p.height = image.height();
    // Four bytes a pixel: a 22 by 22 image takes 1936 bytes.
    p.argb.resize(p.width * p.height * 4);
    char* dst = p.argb.data();
    for (int y = 0; y < image.height(); ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        // Writing the channels one by one gives network order on any machine: 0x80FF0000, a half
        // transparent red, becomes the bytes 80 FF 00 00.
        const QRgb px = row[x];
        *dst++ = static_cast<char>(qAlpha(px));
        *dst++ = static_cast<char>(qRed(px));
        *dst++ = static_cast<char>(qGreen(px));
        *dst++ = static_cast<char>(qBlue(px));
      }
    }
    out.push_back(p);
  }
  return out;
}

// Each of the two objects hands its calls to the item.
class BusObject : public QDBusVirtualObject {
 public:
  // handle returns true once it has sent a reply, an error reply included; false hands the call
  // back to QtDBus as not handled.
  BusObject(QString xml, std::function<bool(const QDBusMessage&)> handle)
      : xml_(std::move(xml)), handle_(std::move(handle)) {}
  QString introspect(const QString&) const override { return xml_; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    return handle_(message);
  }

 private:
  QString xml_;
  std::function<bool(const QDBusMessage&)> handle_;
};

}  // namespace

namespace qm::ui::qt {

// Prepares the objects and the first menu snapshot only; nothing is on the bus until Start.
StatusNotifierItem::StatusNotifierItem(platform::Controls& controls, std::string menu_root,
                                       Handlers handlers, QDBusConnection bus, QObject* parent)
    : QObject(parent),
      controls_(controls),
      root_(std::move(menu_root)),
      handlers_(std::move(handlers)),
      bus_(std::move(bus)) {
  RegisterTypes();
  // Keeps the bus names of several items in one process apart: the second one in process 4711 is
  // org.kde.StatusNotifierItem-4711-2.
  static std::atomic<int> instances{0};
  service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(getpid()).arg(++instances);
  item_object_ =
      std::make_unique<BusObject>(QString::fromLatin1(kItemXml) + QString::fromLatin1(kStandardXml),
                                  [this](const QDBusMessage& m) { return HandleItemCall(m); });
  menu_object_ =
      std::make_unique<BusObject>(QString::fromLatin1(kMenuXml) + QString::fromLatin1(kStandardXml),
                                  [this](const QDBusMessage& m) { return HandleMenuCall(m); });
  // Built before the loop below, which takes from it the controls to listen to, and before Start,
  // so the first GetLayout finds a root.
  menu_ = BuildMenu();
  // The fixed entries tell of their own changes (Show/Hide, Connect/Disconnect); the profile
  // entries are looked at when their submenu opens.
  std::weak_ptr<bool> alive = alive_;
  for (auto& [id, node] : menu_) {
    // The root entry has no control name and nothing to subscribe to.
    if (node.control.empty()) continue;
    if (platform::Control* c = controls_.Find(node.control))
      c->Subscribe([this, alive](platform::Control&, platform::Change what) {
        // The subscription can outlive this object. The weak pointer lapses with it, so a late
        // notification returns before a member is touched.
        if (alive.expired()) return;
        // These three are the values AddChildren copies from a control, so other changes cannot
        // alter the menu.
        if (what == platform::Change::Caption || what == platform::Change::Enabled ||
            what == platform::Change::Visible)
          QueueMenuSync();
      });
  }
}

StatusNotifierItem::~StatusNotifierItem() {
  *alive_ = false;
  // Only a completed Start leaves names and paths to give back.
  if (started_) {
    bus_.unregisterObject(kItemPath);
    bus_.unregisterObject(kMenuPath);
    bus_.unregisterService(service_);
  }
}

// May be called again: once started it returns true without registering twice. False means no bus
// connection or a path that could not be registered.
bool StatusNotifierItem::Start() {
  if (started_) return true;
  if (!bus_.isConnected()) return false;
  // The objects have to be in place before the watcher hears of the item, because it reads the
  // item's properties straight away.
  if (!bus_.registerVirtualObject(kItemPath,
                                  static_cast<QDBusVirtualObject*>(item_object_.get())) ||
      !bus_.registerVirtualObject(kMenuPath, static_cast<QDBusVirtualObject*>(menu_object_.get())))
    return false;
  bus_.registerService(service_);
  started_ = true;
  // Following the owner covers a watcher that comes, one that goes and one that is replaced, as
  // when a panel restarts.
  watcher_ =
      new QDBusServiceWatcher(kWatcher, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& owner) {
            // An empty new owner means the service has left the bus. Any other owner is a new
            // watcher that knows nothing of this item.
            if (owner.isEmpty())
              WatcherGone();
            else
              WatcherAppeared();
          });
  // A panel's watcher may come up before the panel's host registers with it.
  bus_.connect(kWatcher, kWatcherPath, kWatcher, QStringLiteral("StatusNotifierHostRegistered"),
               this, SLOT(OnHostRegistered()));
  // The service watcher reports changes only, so one that is already running has to be asked for.
  // This comes after the connections above, so a watcher that starts in between is not missed.
  if (bus_.interface() && bus_.interface()->isServiceRegistered(kWatcher)) WatcherAppeared();
  return true;
}

// The flag is written before Shown() is read, so the callback receives the state after this step.
void StatusNotifierItem::SetState(bool* flag, bool value) {
  *flag = value;
  // Told of every step, also of a watcher that has come but holds no item yet.
  if (on_shown_changed_) on_shown_changed_(Shown());
}

void StatusNotifierItem::WatcherAppeared() {
  // A registration with an earlier watcher means nothing to this one, so it is cleared before the
  // callback can see it.
  registered_ = false;
  SetState(&watcher_present_, true);
  RegisterWithWatcher();
  ReadHostRegistered();
}

void StatusNotifierItem::WatcherGone() {
  // Both flags fall before SetState runs, so the callback is told once, with all three already
  // down.
  registered_ = false;
  host_registered_ = false;
  SetState(&watcher_present_, false);
}

void StatusNotifierItem::OnHostRegistered() {
  // A signal that arrives after its watcher has left is ignored.
  if (watcher_present_) SetState(&host_registered_, true);
}

// Asynchronously: the watcher calls back for the item's properties before it answers.
void StatusNotifierItem::RegisterWithWatcher() {
  QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kWatcher,
                                                     QStringLiteral("RegisterStatusNotifierItem"));
  // Only the bus name is passed; the object path is the one the watcher assumes.
  call << service_;
  // Waits up to 10000 ms. As a child of this item the pending call goes with it, so no answer
  // reaches a destroyed item.
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call, 10000), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    // The watcher may have left while the call was under way, and its answer no longer counts.
    if (!watcher_present_) return;
    SetState(&registered_, !w->isError());
  });
}

void StatusNotifierItem::ReadHostRegistered() {
  QDBusMessage call =
      QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kProperties, QStringLiteral("Get"));
  // Get takes an interface name and a property name; kWatcher stands for the interface here.
  call << kWatcher << QStringLiteral("IsStatusNotifierHostRegistered");
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call, 10000), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (!watcher_present_) return;
    const QDBusPendingReply<QDBusVariant> reply = *w;
    // A watcher that cannot say is taken at its word that it serves a panel.
    const bool host = reply.isError() || reply.value().variant().toBool();
    // A "no" may be older than a StatusNotifierHostRegistered signal that arrived meanwhile, so it
    // does not undo a flag that is already set. Once set, the flag falls only in WatcherGone.
    if (host || !host_registered_) SetState(&host_registered_, host);
  });
}

void StatusNotifierItem::Emit(const QString& path, const QString& interface, const QString& name,
                              const QVariantList& args) {
  // Changes made before Start need no signal: a panel reads the current state when the item
  // registers.
  if (!started_) return;
  QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
  signal.setArguments(args);
  bus_.send(signal);
}

// The signal carries no picture. It tells the panels to read IconPixmap again, which
// ItemProperties then renders from the stored icon.
void StatusNotifierItem::SetIcon(const QIcon& icon) {
  icon_ = icon;
  Emit(kItemPath, kItemInterface, QStringLiteral("NewIcon"));
}

void StatusNotifierItem::SetToolTip(const QString& text) {
  // Setting the same text again sends nothing, so callers may repeat it freely without making
  // panels read the properties again.
  if (text == tooltip_) return;
  tooltip_ = text;
  Emit(kItemPath, kItemInterface, QStringLiteral("NewToolTip"));
}

QVariantMap StatusNotifierItem::ItemProperties() const {
  SniToolTip tip;
  tip.title = tooltip_;
  QVariantMap p;
  p.insert(QStringLiteral("Category"), QStringLiteral("ApplicationStatus"));
  p.insert(QStringLiteral("Id"), QStringLiteral("quillmarsh"));
  p.insert(QStringLiteral("Title"), QStringLiteral("Quillmarsh"));
  p.insert(QStringLiteral("Status"), QStringLiteral("Active"));
  p.insert(QStringLiteral("WindowId"), 0);
  p.insert(QStringLiteral("IconThemePath"), QString());
  p.insert(QStringLiteral("IconName"), QString());
  p.insert(QStringLiteral("IconPixmap"), QVariant::fromValue(Pixmaps(icon_)));
  p.insert(QStringLiteral("OverlayIconName"), QString());
  // An empty list still goes out with its declared type a(iiay), because the variant holds a
  // SniPixmaps.
  p.insert(QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(SniPixmaps()));
  p.insert(QStringLiteral("AttentionIconName"), QString());
  p.insert(QStringLiteral("AttentionIconPixmap"), QVariant::fromValue(SniPixmaps()));
  p.insert(QStringLiteral("AttentionMovieName"), QString());
  p.insert(QStringLiteral("ToolTip"), QVariant::fromValue(tip));
  // With false a panel sends Activate for a plain click instead of opening the menu.
  p.insert(QStringLiteral("ItemIsMenu"), false);
  p.insert(QStringLiteral("Menu"), QVariant::fromValue(QDBusObjectPath(kMenuPath)));
  return p;
}

namespace {

// Answers Properties.Get and GetAll from one map; false for other calls.
bool AnswerProperties(const QDBusMessage& m, const QString& interface, const QVariantMap& props,
                      QDBusConnection& bus) {
  // True means that a reply was sent, be it a value or an error, and the caller must not send
  // another.
  if (m.interface() != kProperties) return false;
  const QVariantList args = m.arguments();
  // An unknown interface gets an empty map rather than an error; an empty interface name gets the
  // whole map.
  if (m.member() == QLatin1String("GetAll")) {
    bus.send(m.createReply(QVariant::fromValue(args.value(0).toString() == interface ||
                                                       args.value(0).toString().isEmpty()
                                                   ? props
                                                   : QVariantMap())));
    return true;
  }
  if (m.member() == QLatin1String("Get")) {
    const QString name = args.value(1).toString();
    // Unlike GetAll, Get insists on the exact interface name.
    if (args.value(0).toString() != interface || !props.contains(name)) {
      bus.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                  QStringLiteral("no property ") + name));
      return true;
    }
    // The QDBusVariant makes the reply a v, as Get promises; without it the value would go out
    // under its own type.
    bus.send(m.createReply(QVariant::fromValue(QDBusVariant(props.value(name)))));
    return true;
  }
  if (m.member() == QLatin1String("Set")) {
    bus.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"),
                                QStringLiteral("read-only")));
    return true;
  }
  return false;
}

bool AnswerIntrospect(const QDBusMessage& m, const QString& xml, QDBusConnection& bus) {
  if (m.interface() != kIntrospectable || m.member() != QLatin1String("Introspect")) return false;
  // The stored XML holds bare interface elements, so the enclosing node element is added here.
  bus.send(m.createReply(QStringLiteral("<node>\n") + xml + QStringLiteral("</node>\n")));
  return true;
}

}  // namespace

bool StatusNotifierItem::HandleItemCall(const QDBusMessage& m) {
  if (AnswerIntrospect(m, QString::fromLatin1(kItemXml) + QString::fromLatin1(kStandardXml), bus_))
    return true;
  // The map is built before the call is known to be a property read, so ItemProperties has to stay
  // free of side effects.
  if (AnswerProperties(m, kItemInterface, ItemProperties(), bus_)) return true;
  // D-Bus lets a caller leave the interface out; such a call is matched by its member name alone.
  if (m.interface() != kItemInterface && !m.interface().isEmpty()) return false;
  const QString member = m.member();
  const QVariantList args = m.arguments();
  // Stays empty for Scroll and for a click without a handler: those calls are acknowledged and do
  // nothing.
  std::function<void()> action;
  if (member == QLatin1String("Activate"))
    action = handlers_.activate;
  else if (member == QLatin1String("SecondaryActivate"))
    action = handlers_.secondary_activate;
  else if (member == QLatin1String("ContextMenu") && handlers_.context_menu)
    action = [this, x = args.value(0).toInt(), y = args.value(1).toInt()] {
      handlers_.context_menu(x, y);
    };
  else if (member != QLatin1String("Scroll") && member != QLatin1String("ContextMenu"))
    return false;
  // Answered first: what the click starts may open a box and wait in it.
  bus_.send(m.createReply());
  // Runs on a later turn of the event loop. With this object as context the action is dropped if
  // the item is destroyed first.
  if (action) QTimer::singleShot(0, this, action);
  return true;
}

// A control keeps its id as long as the item lives, even if it leaves the menu and comes back.
// SyncMenu relies on this to compare snapshots by id, and a panel's late click still names the
// right control.
int StatusNotifierItem::IdOf(const std::string& control) {
  auto it = ids_.find(control);
  if (it != ids_.end()) return it->second;
  const int id = next_id_++;
  ids_.emplace(control, id);
  return id;
}

// Walks the control tree depth first; the order of ChildrenOf becomes the order of the entries in
// the panel.
void StatusNotifierItem::AddChildren(Menu& menu, int id, const std::string& control) {
  for (platform::Control* c : controls_.ChildrenOf(control)) {
    const int child = IdOf(c->Name());
    Node node;
    node.parent = id;
    node.control = c->Name();
    if (IsMenuSeparator(*c)) {
      // A separator carries no label and no enabled state, only its type and whether it is
      // visible.
      node.properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
      node.properties.insert(QStringLiteral("label"), MenuLabel(c->Caption()));
      node.properties.insert(QStringLiteral("enabled"), c->Enabled());
    }
    node.properties.insert(QStringLiteral("visible"), c->Visible());
    // Tells the panel to draw an entry as a submenu without having fetched its children.
    if (!controls_.ChildrenOf(c->Name()).empty())
      node.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    menu[id].children.push_back(child);
    // Stored before the recursion, which appends to menu[child].children; storing it afterwards
    // would wipe that list.
    menu[child] = node;
    AddChildren(menu, child, c->Name());
  }
}

StatusNotifierItem::Menu StatusNotifierItem::BuildMenu() {
  Menu menu;
  Node root;
  root.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
  // Id 0 is the root that panels ask for first. It has no control name, which keeps it out of
  // clicks and subscriptions.
  menu[0] = root;
  AddChildren(menu, 0, root_);
  return menu;
}

// The pointer goes into menu_ and is good only until SyncMenu replaces the map, so it must not be
// kept across Opening.
const StatusNotifierItem::Node* StatusNotifierItem::NodeOf(int id) const {
  auto it = menu_.find(id);
  return it == menu_.end() ? nullptr : &it->second;
}

void StatusNotifierItem::QueueMenuSync() {
  // One pending run is enough for a burst: three captions changed in a row lead to one SyncMenu on
  // the next turn of the event loop.
  if (sync_queued_) return;
  sync_queued_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before the work, so a change that arrives during SyncMenu queues another run.
    sync_queued_ = false;
    SyncMenu();
  });
}

// Returns whether anything changed. An unchanged menu sends no signal and keeps its revision.
bool StatusNotifierItem::SyncMenu() {
  Menu now = BuildMenu();
  std::vector<int> moved;  // entries whose children changed
  MenuItemPropertiesList updated;
  for (const auto& [id, node] : now) {
    const Node* before = NodeOf(id);
    // A new entry is reported through the changed children of its parent, so it needs no
    // comparison of its own.
    if (!before) continue;
    if (before->children != node.children) moved.push_back(id);
    if (before->properties != node.properties) {
      MenuItemProperties p;
      p.id = id;
      p.properties = node.properties;
      updated.push_back(p);
    }
  }
  const bool layout_changed = !moved.empty() || now.size() != menu_.size();
  if (!layout_changed && updated.isEmpty()) return false;
  // Replaced before the signals go out, so that a panel which asks again is answered from the new
  // menu.
  menu_ = std::move(now);
  if (layout_changed) {
    ++revision_;
    // With one changed parent only that submenu is read again; otherwise 0 stands for the whole
    // menu. Changes below entry 5 alone send 5, changes below 5 and 9 send 0.
    Emit(kMenuPath, kMenuInterface, QStringLiteral("LayoutUpdated"),
         {revision_, moved.size() == 1 ? moved.front() : 0});
  }
  if (!updated.isEmpty())
    Emit(kMenuPath, kMenuInterface, QStringLiteral("ItemsPropertiesUpdated"),
         {QVariant::fromValue(updated), QVariant::fromValue(MenuItemRemovedList())});
  return true;
}

QVariant StatusNotifierItem::LayoutOf(int id, int depth, const QStringList& names) const {
  // left counts the levels still to add: 0 stops at this entry, 1 adds its direct children, and a
  // negative value goes all the way down. Depth 2 from the root gives the entries and their
  // submenus' entries, but nothing below.
  std::function<MenuLayout(int, int)> build = [&](int at, int left) {
    MenuLayout m;
    m.id = at;
    const Node* node = NodeOf(at);
    if (!node) return m;
    // An empty list of names asks for all properties; names that an entry lacks are left out
    // without an error.
    if (names.isEmpty()) {
      m.properties = node->properties;
    } else {
      for (const QString& name : names)
        if (node->properties.contains(name)) m.properties.insert(name, node->properties[name]);
    }
    if (left != 0)
      for (int child : node->children) m.children.push_back(build(child, left < 0 ? -1 : left - 1));
    return m;
  };
  return QVariant::fromValue(build(id, depth));
}

// Lets the program refresh a submenu just before it is seen, then syncs, so the result tells the
// panel whether to read the menu again. A leaf or an unknown id gives false without calling the
// handler.
bool StatusNotifierItem::Opening(int id) {
  const Node* node = NodeOf(id);
  if (!node || node->children.empty()) return false;
  if (!node->control.empty() && handlers_.about_to_show) handlers_.about_to_show(node->control);
  return SyncMenu();
}

bool StatusNotifierItem::HandleMenuCall(const QDBusMessage& m) {
  if (AnswerIntrospect(m, QString::fromLatin1(kMenuXml) + QString::fromLatin1(kStandardXml), bus_))
    return true;
  QVariantMap menu_props;
  // Declared as type u in kMenuXml, hence the unsigned literal.
  menu_props.insert(QStringLiteral("Version"), 3u);
  menu_props.insert(QStringLiteral("TextDirection"), QStringLiteral("ltr"));
  menu_props.insert(QStringLiteral("Status"), QStringLiteral("normal"));
  menu_props.insert(QStringLiteral("IconThemePath"), QStringList());
  if (AnswerProperties(m, kMenuInterface, menu_props, bus_)) return true;
  if (m.interface() != kMenuInterface && !m.interface().isEmpty()) return false;
  const QString member = m.member();
  const QVariantList args = m.arguments();
  if (member == QLatin1String("GetLayout")) {
    const int parent = args.value(0).toInt();
    if (!NodeOf(parent)) {
      bus_.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                   QStringLiteral("no such menu item")));
      return true;
    }
    QDBusMessage reply = m.createReply();
    // The revision goes with the layout so that the panel can set it against the one in
    // LayoutUpdated.
    reply << revision_ << LayoutOf(parent, args.value(1).toInt(), args.value(2).toStringList());
    bus_.send(reply);
    return true;
  }
  if (member == QLatin1String("GetGroupProperties")) {
    // An integer array arrives as an undecoded argument and needs qdbus_cast, while a string list
    // is already decoded.
    const QList<int> ids = qdbus_cast<QList<int>>(args.value(0));
    const QStringList names = args.value(1).toStringList();
    MenuItemPropertiesList out;
    for (int id : ids)
      if (const Node* node = NodeOf(id)) {
        MenuItemProperties p;
        p.id = id;
        // Unknown ids are skipped, so the answer can hold fewer entries than were asked for.
        for (auto it = node->properties.begin(); it != node->properties.end(); ++it)
          if (names.isEmpty() || names.contains(it.key()))
            p.properties.insert(it.key(), it.value());
        out.push_back(p);
      }
    bus_.send(m.createReply(QVariant::fromValue(out)));
    return true;
  }
  if (member == QLatin1String("GetProperty")) {
    const Node* node = NodeOf(args.value(0).toInt());
    const QString name = args.value(1).toString();
    if (!node || !node->properties.contains(name)) {
      bus_.send(m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                   QStringLiteral("no such property")));
      return true;
    }
    bus_.send(m.createReply(QVariant::fromValue(QDBusVariant(node->properties.value(name)))));
    return true;
  }
  if (member == QLatin1String("AboutToShow")) {
    // Runs before the reply, because the reply has to say whether the menu changed.
    const bool changed = Opening(args.value(0).toInt());
    bus_.send(m.createReply(QVariant(changed)));
    return true;
  }
  if (member == QLatin1String("AboutToShowGroup")) {
    QList<int> updates, errors;
    // An unknown id goes into errors and a changed submenu into updates; one that is unchanged
    // appears in neither.
    for (int id : qdbus_cast<QList<int>>(args.value(0))) {
      if (!NodeOf(id))
        errors.push_back(id);
      else if (Opening(id))
        updates.push_back(id);
    }
    QDBusMessage reply = m.createReply();
    reply << QVariant::fromValue(updates) << QVariant::fromValue(errors);
    bus_.send(reply);
    return true;
  }
  if (member == QLatin1String("Event") || member == QLatin1String("EventGroup")) {
    // Both calls are brought to the same list of id and event, so a single event takes the path of
    // a group of one.
    std::vector<std::pair<int, QString>> events;
    QList<int> errors;
    if (member == QLatin1String("Event")) {
      events.emplace_back(args.value(0).toInt(), args.value(1).toString());
    } else {
      for (const MenuEvent& e : qdbus_cast<MenuEventList>(args.value(0)))
        events.emplace_back(e.id, e.event);
    }
    // Holds control names and not nodes, because an "opened" event in the same group can replace
    // menu_ and leave node pointers dangling.
    std::vector<std::string> clicks;
    for (const auto& [id, event] : events) {
      const Node* node = NodeOf(id);
      if (!node) {
        errors.push_back(id);
        continue;
      }
      // The result can be dropped: SyncMenu has already signalled any change to the panel. Events
      // other than opened and clicked are acknowledged without effect.
      if (event == QLatin1String("opened"))
        Opening(id);
      else if (event == QLatin1String("clicked") && node->children.empty() &&
               !node->control.empty())
        clicks.push_back(node->control);
    }
    // Event returns nothing, even for an unknown id; only EventGroup reports the ids that were not
    // found.
    if (member == QLatin1String("Event"))
      bus_.send(m.createReply());
    else
      bus_.send(m.createReply(QVariant::fromValue(errors)));
    // After the answer: a click may open a box and wait in it.
    std::weak_ptr<bool> alive = alive_;
    for (const std::string& control : clicks)
      QTimer::singleShot(0, this, [this, alive, control] {
        // An earlier click's handler may have destroyed the item, so its life is checked before
        // the handler is used.
        if (!alive.expired() && handlers_.clicked) handlers_.clicked(control);
      });
    return true;
  }
  return false;
}

}  // namespace qm::ui::qt
