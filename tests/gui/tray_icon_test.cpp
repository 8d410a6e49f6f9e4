// The tray icon and its menu as a view of the window model.
#include "ui/qt/tray_icon.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QSvgRenderer>

#include "gui/gui_support.h"
#include "support/fakes.h"
#include "ui/form.h"
#include "ui/qt/qt_dispatcher.h"
#include "ui/tray.h"

namespace qm::test {
namespace {

// Drives the real tray icon and menu on top of the window model, with a scripted desktop, a fake
// launcher and a temporary settings directory. Tests act from both ends: they trigger menu actions
// or emit icon signals and read the model's controls, or they change a control and read the
// action, picture or tooltip. Except for the two tests that only compare pictures, each starts
// from a fresh TrayProgram, whose constructor writes the settings first, then attaches the tray
// and its handlers, and starts the form last.
struct TrayProgram {
  FakeClock clock;
  ui::qt::QtDispatcher dispatcher;
  ScriptedDesktop desktop;
  FakeLauncher launcher{&clock};
  TempDir dir;
  ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path()}};
  // Declared last and so destroyed first, while the form and the desktop it was given still exist.
  std::unique_ptr<ui::qt::TrayIcon> tray;

  TrayProgram() {
    // Two profiles with different hosts, listed in the menu as "default" and "work"; the host that
    // shows up in SSHServer tells which one is loaded.
    dir.Write("quillmarsh.ini", "[Connection]\nHost=srv\nUsername=usr\n");
    dir.Write("work-quillmarsh.ini", "[Connection]\nHost=other\n");
    // The view is attached before FormCreate runs, so it is already there for whatever the form
    // changes while starting.
    tray = std::make_unique<ui::qt::TrayIcon>(form, desktop);
    ui::InstallTrayHandlers(form, desktop);
    form.FormCreate({});
  }
  platform::Control& operator[](const char* name) { return form.controls()[name]; }
  QAction* Action(const char* name) {
    return tray->menu().findChild<QAction*>(QString(name), Qt::FindDirectChildrenOnly)
               ? tray->menu().findChild<QAction*>(QString(name))
               : FindIn(tray->menu(), name);
  }
  // Searches depth first by object name and returns the first match, or null. An item is compared
  // before its submenu is entered, so "Profiles1" yields the item that opens the submenu. Hidden
  // items are found too, which the "Reconnect now" test depends on.
  static QAction* FindIn(QMenu& menu, const char* name) {
    for (QAction* a : menu.actions()) {
      if (a->objectName() == name) return a;
      if (a->menu())
        if (QAction* found = FindIn(*a->menu(), name)) return found;
    }
    return nullptr;
  }
};

// What the menu shows: hidden items ("Reconnect now" outside a retry delay) are left out.
std::vector<std::string> Names(QMenu& menu) {
  std::vector<std::string> out;
  for (QAction* a : menu.actions())
    if (a->isVisible()) out.push_back(a->isSeparator() ? "-" : a->objectName().toStdString());
  return out;
}

// The windows show the picture the launcher shows: the file installed as the desktop entry's
// icon, none of the three that tell the tunnel's state.
TEST(TrayIcon, TheProgramIconIsTheLaunchersPicture) {
  QSvgRenderer launcher(QStringLiteral(QM_SOURCE_DIR "/resources/icons/quillmarsh.svg"));
  ASSERT_TRUE(launcher.isValid());
  // Both pictures are brought to this one format and size, because the comparison below is pixel
  // by pixel.
  QImage drawn(32, 32, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels; without the fill, the parts the drawing leaves uncovered
  // would differ at random.
  drawn.fill(Qt::transparent);
  QPainter painter(&drawn);
  painter.setRenderHint(QPainter::Antialiasing);
  launcher.render(&painter);
  painter.end();
  const QImage icon = ui::qt::ProgramIcon().pixmap(32, 32).toImage().convertToFormat(
      QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(icon, drawn);
  for (int state : {1, 2, 3})
    EXPECT_NE(icon, ui::qt::TrayPicture(state).pixmap(32, 32).toImage().convertToFormat(
                        QImage::Format_ARGB32_Premultiplied))
        << state;
}

TEST(TrayIcon, MenuOrderAndShowFirstAtStart) {
  TrayProgram p;
  EXPECT_FALSE(p["Form1"].Visible());
  EXPECT_EQ(Names(p.tray->menu()),
            (std::vector<std::string>{"Show1", "Connect1", "Profiles1", "-", "About1", "Exit1"}));
  // The same visible entries as in the list above, so index 3 is the separator and its text is not
  // checked. Counting the hidden "Reconnect now" would shift everything from index 2 on by one.
  QList<QAction*> items;
  for (QAction* a : p.tray->menu().actions())
    if (a->isVisible()) items.push_back(a);
  EXPECT_EQ(items[0]->text(), "Show");
  EXPECT_EQ(items[1]->text(), "Connect");
  EXPECT_EQ(items[2]->text(), "Profiles");
  EXPECT_EQ(items[4]->text(), "About");
  EXPECT_EQ(items[5]->text(), "Exit");
  ASSERT_NE(items[2]->menu(), nullptr);
}

TEST(TrayIcon, ChoosingShowShowsTheWindowAndTheItemThenReadsHide) {
  TrayProgram p;
  // The same action is kept through both clicks, so its caption has to change in place.
  QAction* show = p.FindIn(p.tray->menu(), "Show1");
  ASSERT_NE(show, nullptr);
  show->trigger();
  EXPECT_TRUE(p["Form1"].Visible());
  EXPECT_EQ(show->text(), "Hide");
  show->trigger();
  EXPECT_FALSE(p["Form1"].Visible());
  EXPECT_EQ(show->text(), "Show");
}

TEST(TrayIcon, ItemsFollowTheirControls) {
  TrayProgram p;
  QAction* connect = p.FindIn(p.tray->menu(), "Connect1");
  ASSERT_NE(connect, nullptr);
  // The control is changed and the action read straight after, with no event loop run in between:
  // the update must arrive within the setter call. The "&" has to come through unchanged, as Qt
  // marks accelerators the same way.
  p["Connect1"].SetCaption("Disco&nnect");
  EXPECT_EQ(connect->text(), "Disco&nnect");
  p["Connect1"].SetEnabled(false);
  EXPECT_FALSE(connect->isEnabled());
  p["About1"].SetVisible(false);
  EXPECT_FALSE(p.FindIn(p.tray->menu(), "About1")->isVisible());
}

// "Reconnect now" sits right after Connect, hidden until a retry delay shows it, and its
// click cuts the delay short.
TEST(TrayIcon, ReconnectNowFollowsItsItemAndCutsTheDelayShort) {
  TrayProgram p;
  QAction* now = p.FindIn(p.tray->menu(), "ReconnectNow1");
  ASSERT_NE(now, nullptr);
  // Unlike Names, this list includes hidden items: Show1 is at 0, Connect1 at 1 and "Reconnect
  // now" at 2.
  const QList<QAction*> all = p.tray->menu().actions();
  ASSERT_GE(all.size(), 3);
  EXPECT_EQ(all[2], now);
  EXPECT_FALSE(now->isVisible());
  p["ReconnectNow1"].SetCaption("Jetzt neu verbinden");
  p["ReconnectNow1"].SetVisible(true);
  EXPECT_TRUE(now->isVisible());
  EXPECT_EQ(now->text(), "Jetzt neu verbinden");
  // Checked before the click, so that the true value afterwards can only come from it. No delay is
  // running here; the test looks at the request flag alone.
  EXPECT_FALSE(p.form.session().CutDelay);
  now->trigger();
  EXPECT_TRUE(p.form.session().CutDelay);
}

TEST(TrayIcon, AboutShowsTheWindowOnTheAboutTab) {
  TrayProgram p;
  p.FindIn(p.tray->menu(), "About1")->trigger();
  EXPECT_TRUE(p["Form1"].Visible());
  // The page control's Tag holds the index of the open page.
  EXPECT_EQ(p["PageControl1"].Tag(), ui::kAboutPage);
  EXPECT_EQ(p.FindIn(p.tray->menu(), "Show1")->text(), "Hide");
}

TEST(TrayIcon, ProfilesSubmenuIsRebuiltWhenItOpens) {
  TrayProgram p;
  QMenu* profiles = p.FindIn(p.tray->menu(), "Profiles1")->menu();
  // Emitting the signal stands in for opening the submenu, without putting a menu on the screen.
  emit profiles->aboutToShow();
  std::vector<std::string> captions;
  for (QAction* a : profiles->actions())
    captions.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  EXPECT_EQ(captions, (std::vector<std::string>{"Create Profile", "Import from SSH config...", "-",
                                                "default", "work"}));

  // A new settings file appears in the submenu only through the next opening, so the signal is
  // emitted again and the actions are read afresh.
  p.dir.Write("home-quillmarsh.ini", "[Connection]\nHost=h\n");
  emit profiles->aboutToShow();
  captions.clear();
  for (QAction* a : profiles->actions())
    captions.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  // In the order of the settings files' names: "home-quillmarsh.ini" before "quillmarsh.ini".
  EXPECT_EQ(captions, (std::vector<std::string>{"Create Profile", "Import from SSH config...", "-",
                                                "home", "default", "work"}));

  // A profile named "-" is an entry like any other, not a separator.
  p.dir.Write("--quillmarsh.ini", "[Connection]\nHost=dash\n");
  emit profiles->aboutToShow();
  // The file "--quillmarsh.ini" is the profile name "-" followed by "-quillmarsh.ini", and it
  // sorts before "home-quillmarsh.ini" because "-" comes before "h". The separator is spelled out
  // here, since the "-" used for it above would look the same as this profile.
  std::vector<std::string> kinds;
  for (QAction* a : profiles->actions())
    kinds.push_back(a->isSeparator() ? "separator" : a->text().toStdString());
  EXPECT_EQ(kinds, (std::vector<std::string>{"Create Profile", "Import from SSH config...",
                                             "separator", "-", "home", "default", "work"}));
  for (QAction* a : profiles->actions())
    if (a->text() == "-") a->trigger();
  EXPECT_EQ(p["SSHServer"].Text(), "dash");

  // Choosing an entry switches to that profile.
  for (QAction* a : profiles->actions())
    if (a->text() == "work") a->trigger();
  EXPECT_EQ(p["SSHServer"].Text(), "other");
}

// The entries are checkable, the active profile's checked; after a switch the next opening
// marks the new one.
TEST(TrayIcon, TheActiveProfileIsChecked) {
  TrayProgram p;
  QMenu* profiles = p.FindIn(p.tray->menu(), "Profiles1")->menu();
  // Each call opens the submenu anew and then writes one string per entry: "default[x]" is
  // checkable and checked, "work[]" is checkable and unchecked, and a caption without brackets is
  // not checkable.
  auto marks = [&] {
    emit profiles->aboutToShow();
    std::vector<std::string> out;
    for (QAction* a : profiles->actions())
      if (!a->isSeparator())
        out.push_back(a->text().toStdString() + (a->isCheckable() ? "[" : "") +
                      (a->isChecked() ? "x" : "") + (a->isCheckable() ? "]" : ""));
    return out;
  };
  EXPECT_EQ(marks(), (std::vector<std::string>{"Create Profile", "Import from SSH config...",
                                               "default[x]", "work[]"}));
  for (QAction* a : profiles->actions())
    if (a->text() == "work") a->trigger();
  EXPECT_EQ(marks(), (std::vector<std::string>{"Create Profile", "Import from SSH config...",
                                               "default[]", "work[x]"}));
}

TEST(TrayIcon, PictureAndTooltipFollowTheModel) {
  TrayProgram p;
  EXPECT_EQ(p.tray->PictureTag(), 1);
  // Equal cache keys mean the same shared icon, not just the same look, so TrayPicture has to hand
  // out one kept icon per state instead of drawing a new one on each call.
  EXPECT_EQ(p.tray->icon().icon().cacheKey(), ui::qt::TrayPicture(1).cacheKey());
  // The tray starts at 1, so in this order each step is a real change and the last one returns to
  // the start.
  for (int tag : {2, 3, 1}) {
    p["TrayIcon1"].SetTag(tag);
    EXPECT_EQ(p.tray->PictureTag(), tag);
    EXPECT_EQ(p.tray->icon().icon().cacheKey(), ui::qt::TrayPicture(tag).cacheKey());
  }
  EXPECT_EQ(p.tray->icon().toolTip(), "Quillmarsh");
  p["TrayIcon1"].SetHint("Connected to usr@srv");
  EXPECT_EQ(p.tray->icon().toolTip(), "Connected to usr@srv");
  EXPECT_TRUE(p.tray->icon().isVisible());
}

TEST(TrayIcon, ThePicturesDifferAtEverySize) {
  for (int size : {16, 22, 24, 32}) {
    SCOPED_TRACE(size);
    const QImage idle = ui::qt::TrayPicture(1).pixmap(size).toImage();
    const QImage busy = ui::qt::TrayPicture(2).pixmap(size).toImage();
    const QImage up = ui::qt::TrayPicture(3).pixmap(size).toImage();
    // QIcon may return a smaller pixmap than asked for, so the size is checked as well as the
    // content.
    EXPECT_EQ(idle.size(), QSize(size, size));
    EXPECT_NE(idle, busy);
    EXPECT_NE(busy, up);
    EXPECT_NE(idle, up);
  }
}

// A click and a double click each toggle the window, once per gesture: the click that opens a
// double click and the double click itself are one gesture.
TEST(TrayIcon, ClicksToggleTheWindowOncePerGesture) {
  TrayProgram p;
  int64_t now = 10000;
  // The tray reads its time from this variable, so the test moves between gestures by adding to it
  // instead of waiting.
  p.tray->SetClickClock([&now] { return now; });
  emit p.tray->icon().activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(p["Form1"].Visible());
  EXPECT_EQ(p.desktop.raised, 1);
  // The double click at 10000 showed the window; a click at 10100 still belongs to that gesture
  // and must not hide it again. The double click at 15100 is a new gesture and hides it, and the
  // click at 20100 shows it.
  now += 100;
  emit p.tray->icon().activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(p["Form1"].Visible());
  now += 5000;
  emit p.tray->icon().activated(QSystemTrayIcon::DoubleClick);
  EXPECT_FALSE(p["Form1"].Visible());
  now += 5000;
  emit p.tray->icon().activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(p["Form1"].Visible());
  // Far enough from the last click that a toggle would count as a new gesture: the context and
  // middle clicks are ignored for what they are, not for their timing.
  now += 5000;
  emit p.tray->icon().activated(QSystemTrayIcon::Context);
  emit p.tray->icon().activated(QSystemTrayIcon::MiddleClick);
  EXPECT_TRUE(p["Form1"].Visible());
}

}  // namespace
}  // namespace qm::test
