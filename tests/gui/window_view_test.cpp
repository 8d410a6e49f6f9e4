// The window view on the offscreen platform, driven the way a user drives it: widgets found
// by their control's name, keys typed, buttons clicked, focus moved. The program under it is
// the real window model on a scripted desktop, a scripted client and a fake clock.
#include "ui/qt/window_view.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/carried_texts.h"
#include "gui/gui_support.h"
#include "platform/dispatcher.h"
#include "platform/text.h"
#include "support/fakes.h"
#include "ui/form.h"
#include "ui/window_design.h"

namespace qm::test {
namespace {

// A profile with a server, so the window starts hidden; no probes, no exit question.
constexpr const char* kSettings =
    "[Connection]\nHost=srv\nUsername=usr\nEnableEchoPing=0\nEnableLoopPing=0\n"
    "ConfirmClose=0\n";

struct Window {
  FakeClock clock;
  platform::LoopDispatcher dispatcher{clock};
  ScriptedDesktop desktop;
  FakeLauncher launcher{&clock};
  TempDir dir;
  ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path()}};
  std::vector<QPoint> popups;
  // The design's own letter size: the layout in the design's pixels, whatever font the test
  // machine has.
  ui::qt::WindowView view{form, [this](const QPoint& at) { popups.push_back(at); }, nullptr,
                          ui::qt::CharSize{6, 13}};

  // `files`: name and content, written before the program starts.
  explicit Window(const char* settings = kSettings,
                  const std::vector<std::pair<std::string, std::string>>& files = {}) {
    if (settings) dir.Write("quillmarsh.ini", settings);
    for (const auto& [name, content] : files) dir.Write(name, content);
    form.FormCreate({});
  }
  ~Window() {
    if (form.connection().WorkerExists()) {
      form.connection().DoDisconnect();
      dispatcher.RunUntil([this] { return !form.connection().WorkerExists(); }, 10000);
    }
  }

  platform::Control& operator[](const char* name) { return form.controls()[name]; }
  template <typename T = QWidget>
  T* W(const char* name) {
    T* w = view.findChild<T*>(name);
    EXPECT_TRUE(w) << "no widget " << name;
    return w;
  }
  // Shown by the tray menu's Show, and active, so that the focus moves as it would.
  void ShowActive() {
    if (!view.isVisible()) form.Show1Click();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
  }
  void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  // A click on a check box's indicator.
  void Tick(const char* name) {
    QWidget* box = W(name);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
  }
  void SelectPage(int index) {
    W<QTabWidget>("PageControl1")->setCurrentIndex(index);
    Settle();
  }
  // The focus into `name` through the widget, with the model told as a user's move tells it.
  void FocusInto(const char* name) {
    W(name)->setFocus(Qt::TabFocusReason);
    Settle();
    ASSERT_EQ(QApplication::focusWidget(), W(name));
    ASSERT_EQ(form.controls()["Form1"].Text(), name);
  }
};

TEST(WindowView, StartsHiddenAndShowsThroughTheTrayMenusShow) {
  Window w;
  EXPECT_FALSE(w.view.isVisible());
  EXPECT_EQ(w["Show1"].Caption(), "Show");
  w.form.Show1Click();
  EXPECT_TRUE(w.view.isVisible());
  EXPECT_EQ(w["Show1"].Caption(), "Hide");
  w.form.Show1Click();
  EXPECT_FALSE(w.view.isVisible());
  EXPECT_EQ(w["Show1"].Caption(), "Show");
}

// Minimised by the desktop, the window counts as hidden: the menu offers Show, and Show (or a
// double click on the icon) brings it back instead of hiding it.
TEST(WindowView, AMinimisedWindowCountsAsHidden) {
  Window w;
  w.ShowActive();
  w.view.setWindowState(w.view.windowState() | Qt::WindowMinimized);
  w.Settle();
  EXPECT_FALSE(w["Form1"].Visible());
  EXPECT_EQ(w["Show1"].Caption(), "Show");
  w.form.Show1Click();
  EXPECT_TRUE(w["Form1"].Visible());
  EXPECT_TRUE(w.view.isVisible());
  EXPECT_FALSE(w.view.isMinimized());
  EXPECT_EQ(w["Show1"].Caption(), "Hide");
  // Restored by the desktop (the task bar) instead: the menu offers Hide again.
  w.view.setWindowState(w.view.windowState() | Qt::WindowMinimized);
  w.Settle();
  ASSERT_EQ(w["Show1"].Caption(), "Show");
  w.view.setWindowState(w.view.windowState() & ~Qt::WindowMinimized);
  w.Settle();
  EXPECT_TRUE(w["Form1"].Visible());
  EXPECT_EQ(w["Show1"].Caption(), "Hide");
  w.form.Show1Click();
  EXPECT_FALSE(w.view.isVisible());
}

TEST(WindowView, OneNamedWidgetPerControlWithCaptionsHintsAndLimits) {
  Window w;
  EXPECT_EQ(w.view.objectName(), "Form1");
  EXPECT_EQ(w.view.windowTitle(), "Quillmarsh");
  struct Caption {
    const char* name;
    const char* text;
  };
  for (auto [name, text] : {Caption{"Connect", "Co&nnect"}, Caption{"SaveHide", "&Save"},
                            Caption{"Hide", "&Hide"}, Caption{"Cancel", "&Cancel"}})
    EXPECT_EQ(w.W<QPushButton>(name)->text().toStdString(), text);
  for (auto [name, text] :
       {Caption{"ServerLabel", "SSH Server:"}, Caption{"PassLabel", "Password:"},
        Caption{"LocalLabel", "Local: 0"}, Caption{"Label1", "Quillmarsh"},
        Caption{"TunnelLabel",
                "Tunnel Syntax: [listen-IP:]listen-port:host:port      [] = Optional"}})
    EXPECT_EQ(w.W<QLabel>(name)->text().toStdString(), text);
  EXPECT_EQ(w.W<QCheckBox>("RetryForever")->text(), "Infinite Retry Attempts");
  auto* pages = w.W<QTabWidget>("PageControl1");
  ASSERT_EQ(pages->count(), 6);
  const char* tabs[] = {"Status", "Settings", "Tunnels", "License", "Readme", "About"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(pages->tabText(i).toStdString(), tabs[i]);
    EXPECT_EQ(pages->widget(i)->objectName().toStdString(), "TabSheet" + std::to_string(i + 1));
  }
  EXPECT_EQ(pages->currentIndex(), 0);
  EXPECT_EQ(w.W("SSHServer")->toolTip(), "Hostname, IP Address or Saved Putty Session Name");
  EXPECT_EQ(w.W("BeVerbose")->toolTip(), "Show all plink.exe messages");
  auto* pass = w.W<QLineEdit>("DecPass");
  EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
  EXPECT_EQ(pass->maxLength(), 100);
  EXPECT_EQ(pass->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, pass), '*');
  EXPECT_FALSE(w.W<QPlainTextEdit>("LocalTunnels")->isReadOnly());
  EXPECT_TRUE(w.W<QPlainTextEdit>("StatusMemo")->isReadOnly());
  EXPECT_EQ(w.W("StatusMemo")->focusPolicy(), Qt::ClickFocus);  // skipped by Tab
  // Tray, menu and pictures are not the window's.
  EXPECT_EQ(w.view.findChild<QWidget*>("TrayIcon1"), nullptr);
  EXPECT_EQ(w.view.findChild<QWidget*>("Show1"), nullptr);
}

TEST(WindowView, WindowGeometryAndFrame) {
  Window w;
  w.form.Show1Click();
  w.Settle();
  // The design's 584 x 290, and two rows of 23 for the boxes added since.
  EXPECT_EQ(w.view.size(), QSize(584, 336));
  EXPECT_EQ(w.view.minimumSize(), QSize(584, 336));
  const Qt::WindowFlags flags = w.view.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  const QPoint centre = QApplication::primaryScreen()->availableGeometry().center();
  EXPECT_LE((w.view.frameGeometry().center() - centre).manhattanLength(), 2);
  EXPECT_EQ(w.W("PageControl1")->geometry(), QRect(2, 1, 580, 299));
  EXPECT_EQ(w.W("Panel1")->geometry(), QRect(0, 299, 584, 37));
  EXPECT_EQ(w.W("SaveHide")->geometry(), QRect(149, 7, 140, 25));
  w.SelectPage(1);
  EXPECT_EQ(w.W("SSHPort")->geometry(), QRect(401, 3, 165, 21));
  EXPECT_EQ(w.W("plinkargs")->geometry(), QRect(3, 245, 353, 21));
  // The added row: its boxes in the three columns of the boxes above.
  EXPECT_EQ(w.W("KeepInKeyring")->pos(), QPoint(3, 178));
  EXPECT_EQ(w.W("UseAgent")->pos(), QPoint(184, 178));
  EXPECT_EQ(w.W("StartAtLogin")->pos(), QPoint(377, 178));
  EXPECT_EQ(w.W("QuickProbes")->pos(), QPoint(3, 201));
  EXPECT_EQ(w.W("RetryForever")->pos(), QPoint(184, 86));
  EXPECT_EQ(w.W("Label5")->pos(), QPoint(20, 126));
  EXPECT_EQ(w.W("Label1")->font().pixelSize(), 16);
  EXPECT_TRUE(w.W("Label1")->font().bold());
  // Widening the window widens both tunnel lists.
  w.SelectPage(2);
  for (int width : {584, 701}) {
    w.view.resize(width, 290);
    w.Settle();
    const int page = w.W("TabSheet3")->width();
    EXPECT_EQ(w.W("Panel2")->width(), (page - 4) / 2) << width;
    EXPECT_EQ(w.W("Panel3")->width(), page - (page - 4) / 2) << width;
    EXPECT_EQ(w.W("LocalTunnels")->width(), w.W("Panel2")->width());
  }
  // A second showing keeps the place the user gave the window.
  w.view.move(10, 20);
  w.form.Show1Click();
  w.form.Show1Click();
  EXPECT_EQ(w.view.pos(), QPoint(10, 20));
}

// A larger desktop font scales the whole layout as the prompt's dialog units scale it.
TEST(WindowView, TheLayoutFollowsTheDesktopsFontSize) {
  {
    Window w;
    ui::qt::WindowView big{w.form, {}, nullptr, ui::qt::CharSize{12, 26}};
    w.form.Show1Click();
    w.Settle();
    EXPECT_EQ(big.size(), QSize(1168, 672));
    EXPECT_EQ(big.minimumSize(), QSize(1168, 672));
    auto* pages = big.findChild<QWidget*>("PageControl1");
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->geometry(), QRect(2, 1, 1164, 598));
    EXPECT_EQ(big.findChild<QWidget*>("Panel1")->geometry(), QRect(0, 598, 1168, 74));
    EXPECT_EQ(big.findChild<QWidget*>("SaveHide")->geometry(), QRect(298, 14, 280, 50));
    EXPECT_EQ(big.findChild<QWidget*>("SSHPort")->geometry(), QRect(802, 6, 330, 42));
    EXPECT_EQ(big.findChild<QWidget*>("Label5")->pos(), QPoint(40, 252));
    EXPECT_EQ(big.findChild<QWidget*>("Label1")->font().pixelSize(), 32);
  }
  // Unpinned, the letter size is measured in the desktop's font.
  const QFont before = QApplication::font();
  QFont large = before;
  large.setPixelSize(22);
  QApplication::setFont(large);
  const ui::qt::CharSize xy = ui::qt::AverageCharSize(QFontMetrics(large));
  {
    Window w;
    ui::qt::WindowView measured{w.form, {}};
    EXPECT_EQ(measured.size(), QSize(ui::qt::MulDiv(584, xy.x, 6), ui::qt::MulDiv(336, xy.y, 13)));
    EXPECT_GT(measured.width(), 584 * 3 / 2);
    EXPECT_EQ(measured.font().pixelSize(), 22);
  }
  QApplication::setFont(before);
}

TEST(WindowView, SettingsTabOrderRunsAsDesigned) {
  Window w;
  w.ShowActive();
  w.SelectPage(1);
  // The design's order (its own test checks the list), less what the Settings page does not
  // show: the page control itself is left behind, the tunnel lists are on another page.
  std::vector<std::string> order;
  for (const std::string& name : ui::TabOrder(w.form.controls()))
    if (name != "PageControl1" && name != "LocalTunnels" && name != "RemoteTunnels")
      order.push_back(name);
  ASSERT_EQ(order.front(), "SSHServer");
  // Everything enabled, so no control is skipped for being disabled.
  for (platform::Control* c : w.form.controls().ChildrenOf("TabSheet2")) c->SetEnabled(true);
  w.W("SSHServer")->setFocus(Qt::TabFocusReason);
  w.Settle();
  for (size_t i = 1; i < order.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    w.Settle();
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), order[i]);
  }
}

// Each field is named by its label: a screen reader reads the label's caption for the field,
// and an accelerator in a caption (a language file's "&") moves the focus to the field.
TEST(WindowView, EachFieldIsNamedByItsLabel) {
  Window w;
  w.ShowActive();
  w.SelectPage(1);
  for (const ui::Buddy& b : ui::Buddies()) {
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(w.W(b.field));
    ASSERT_TRUE(field) << b.field;
    const auto labels = field->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1) << b.field;
    EXPECT_EQ(labels.front().first->object(), w.W(b.label)) << b.field;
  }
  auto name = [&](const char* field) {
    return QAccessible::queryAccessibleInterface(w.W(field))->text(QAccessible::Name);
  };
  EXPECT_EQ(name("SSHServer"), "SSH Server:");
  EXPECT_EQ(name("plinkargs"), "Optional Arguments:");
  w["ServerLabel2"].SetCaption("SSH P&ort:");
  w.FocusInto("SSHServer");
  QTest::keyClick(w.view.windowHandle(), Qt::Key_O, Qt::AltModifier);
  w.Settle();
  EXPECT_EQ(QApplication::focusWidget(), w.W("SSHPort"));
  EXPECT_EQ(w["Form1"].Text(), "SSHPort");
  EXPECT_EQ(name("SSHPort"), "SSH Port:");
}

TEST(WindowView, HideSaveCancelAndTheCloseBox) {
  Window w;
  w.form.Show1Click();
  w.SelectPage(1);
  // Hide.
  QTest::mouseClick(w.W("Hide"), Qt::LeftButton);
  EXPECT_FALSE(w.view.isVisible());
  EXPECT_EQ(w["Show1"].Caption(), "Show");
  // Save keeps the window open and stores the edit.
  w.form.Show1Click();
  auto* server = w.W<QLineEdit>("SSHServer");
  server->clear();
  QTest::keyClicks(server, "saved.example");
  EXPECT_EQ(w["SSHServer"].Text(), "saved.example");
  QTest::mouseClick(w.W("SaveHide"), Qt::LeftButton);
  EXPECT_TRUE(w.view.isVisible());
  EXPECT_NE(w.dir.Read("quillmarsh.ini").find("Host=saved.example"), std::string::npos);
  // Cancel hides and drops the edit: the next showing displays the stored value.
  server->clear();
  QTest::keyClicks(server, "dropped.example");
  EXPECT_EQ(w["SSHServer"].Text(), "dropped.example");
  QTest::mouseClick(w.W("Cancel"), Qt::LeftButton);
  EXPECT_FALSE(w.view.isVisible());
  EXPECT_EQ(w["Show1"].Caption(), "Show");
  w.form.Show1Click();
  EXPECT_EQ(server->text(), "saved.example");
  // The close box hides the window; the program goes on.
  EXPECT_FALSE(w.view.close());
  EXPECT_FALSE(w.view.isVisible());
  EXPECT_EQ(w["Show1"].Caption(), "Show");
  EXPECT_FALSE(w.form.Closed());
}

TEST(WindowView, ButtonsAnswerTheirAccelerators) {
  Window w;
  w.ShowActive();
  w["SSHServer"].SetText("keyed.example");
  // Through the window, as the keyboard does, so that shortcuts are looked up.
  QTest::keyClick(w.view.windowHandle(), Qt::Key_S, Qt::AltModifier);  // "&Save"
  // A button answers its accelerator with a short press on the screen, then the click.
  EXPECT_TRUE(SpinUntil(
      [&] { return w.dir.Read("quillmarsh.ini").find("Host=keyed.example") != std::string::npos; },
      5000));
  EXPECT_TRUE(w.view.isVisible());
  QTest::keyClick(w.view.windowHandle(), Qt::Key_H, Qt::AltModifier);  // "&Hide"
  EXPECT_TRUE(SpinUntil([&] { return !w.view.isVisible(); }, 5000));
  EXPECT_EQ(w["Show1"].Caption(), "Show");
}

TEST(WindowView, NumericFieldTakesDigitsAndBackspaceOnly) {
  Window w;
  w.form.Show1Click();
  w.SelectPage(1);
  auto* port = w.W<QLineEdit>("SSHPort");
  port->setFocus();
  port->setCursorPosition(2);
  QTest::keyClicks(port, "a-+ .x");
  EXPECT_EQ(port->text(), "22");
  QTest::keyClick(port, Qt::Key_Backspace);
  EXPECT_EQ(port->text(), "2");
  QTest::keyClicks(port, "0b2");
  EXPECT_EQ(port->text(), "202");
  EXPECT_EQ(w["SSHPort"].Text(), "202");
  // Editing keys that type nothing still work.
  QTest::keyClick(port, Qt::Key_Home);
  QTest::keyClick(port, Qt::Key_Delete);
  EXPECT_EQ(port->text(), "02");
  // The editing shortcuts are not typing: Ctrl+A selects the field's text, a paste goes in
  // (and is judged when the focus leaves).
  QTest::keyClick(port, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(port->selectedText(), "02");
  QApplication::clipboard()->setText("7");
  QTest::keyClick(port, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(port->text(), "7");
  EXPECT_EQ(w["SSHPort"].Text(), "7");
  // A field that is not numeric takes letters.
  QTest::keyClicks(w.W<QLineEdit>("Username"), "x");
  EXPECT_EQ(w["Username"].Text(), "usrx");
}

// How a refused value got into the field.
enum class Entry { Emptied, Pasted, Typed };

struct RefusedCase {
  const char* field;
  Entry entry;
  const char* text;  // pasted or typed
  const char* box;   // the error box's text
  const char* reset;
  const char* next;  // where Tab goes with a good value
};

TEST(WindowView, RefusedValueGivesTheErrorBoxThenTheResetValueAndTheFocusBack) {
  const RefusedCase cases[] = {
      {"SSHPort", Entry::Emptied, "",
       "Value can not be blank and must be between 1 and 65535\r\nResetting to default of 22", "22",
       "Username"},
      {"SSHPort", Entry::Pasted, "8a",
       "Value can not be blank and must be between 1 and 65535\r\nResetting to default of 22", "22",
       "Username"},
      {"RetryDelay", Entry::Typed, "86401",
       "86401 is too large: the largest value is 86400\r\nResetting to default of 10", "10",
       "UseKeyfile"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " \"" + c.text + "\"");
    Window w;
    w.ShowActive();
    w.SelectPage(1);
    w.FocusInto(c.field);
    auto* field = w.W<QLineEdit>(c.field);
    field->selectAll();
    switch (c.entry) {
      case Entry::Emptied:
        QTest::keyClick(field, Qt::Key_Backspace);
        break;
      case Entry::Pasted:  // past the key filter, as the context menu's Paste does
        QApplication::clipboard()->setText(c.text);
        field->paste();
        break;
      case Entry::Typed:
        QTest::keyClicks(field, c.text);
        break;
    }
    EXPECT_EQ(w[c.field].Text(), c.text);
    QTest::keyClick(field, Qt::Key_Tab);
    w.Settle();
    ASSERT_EQ(w.desktop.boxes.size(), 1u);
    EXPECT_EQ(w.desktop.boxes[0].text, c.box);
    EXPECT_EQ(w.desktop.boxes[0].icon, platform::MsgIcon::Error);
    EXPECT_EQ(w.desktop.boxes[0].buttons, platform::MsgButtons::Ok);
    EXPECT_EQ(field->text(), c.reset);
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_EQ(w["Form1"].Text(), c.field);
    // With a good value the focus moves on without a box.
    QTest::keyClick(field, Qt::Key_Tab);
    w.Settle();
    EXPECT_EQ(w.desktop.boxes.size(), 1u);
    EXPECT_EQ(QApplication::focusWidget(), w.W(c.next));
  }
}

TEST(WindowView, RefusedPingPortResetsToTheSocksPortsValue) {
  Window w;
  w.ShowActive();
  w.SelectPage(1);
  auto* port = w.W<QLineEdit>("PingPort");
  w.Tick("EnableEchoPing");
  EXPECT_TRUE(w["EnableEchoPing"].Checked());
  EXPECT_TRUE(port->isEnabled());
  EXPECT_FALSE(w.W("EnableLoopPing")->isEnabled());  // the other probe mode's box
  w.FocusInto("PingPort");
  port->selectAll();
  QTest::keyClicks(port, "70000");
  EXPECT_EQ(port->text(), "70000");
  w.W("plinkargs")->setFocus(Qt::MouseFocusReason);
  w.Settle();
  ASSERT_EQ(w.desktop.boxes.size(), 1u);
  EXPECT_NE(w.desktop.boxes[0].text.find("65535\r\nResetting to default of 7070"),
            std::string::npos);
  EXPECT_EQ(port->text(), "7070");
  EXPECT_EQ(QApplication::focusWidget(), port);
}

// A Connect that a bad tunnel line stopped: the Tunnels tab, the focus in the list, the line
// selected.
TEST(WindowView, ABadTunnelLineIsShownSelected) {
  Window w;
  w.ShowActive();
  w["RemoteTunnels"].SetLines({"2022:127.0.0.1:22", "# spare", "hello world", "2023:h:23"});
  w["Connect"].Click();
  w.Settle();
  EXPECT_FALSE(w.form.connection().WorkerExists());
  EXPECT_EQ(w.W<QTabWidget>("PageControl1")->currentIndex(), 2);
  auto* list = w.W<QPlainTextEdit>("RemoteTunnels");
  EXPECT_EQ(QApplication::focusWidget(), list);
  EXPECT_EQ(list->textCursor().selectedText(), "hello world");
  EXPECT_EQ(list->textCursor().blockNumber(), 2);
  // The same line again after the user moved away: selected again.
  list->moveCursor(QTextCursor::Start);
  w["Connect"].Click();
  w.Settle();
  EXPECT_EQ(list->textCursor().selectedText(), "hello world");
}

// The empty password field of a password kept in the keyring says so.
TEST(WindowView, AnEditsCaptionIsWhatItShowsWhileEmpty) {
  Window w;
  auto* pass = w.W<QLineEdit>("DecPass");
  EXPECT_EQ(pass->placeholderText(), "");
  w["DecPass"].SetCaption("(kept in the keyring)");
  EXPECT_EQ(pass->placeholderText(), "(kept in the keyring)");
  EXPECT_EQ(pass->echoMode(), QLineEdit::Password);
}

TEST(WindowView, TunnelCountersFollowTheLists) {
  Window w;
  w.form.Show1Click();
  w.SelectPage(2);
  auto* local = w.W<QPlainTextEdit>("LocalTunnels");
  QTest::keyClicks(local, "8080:web:80");
  QTest::keyClick(local, Qt::Key_Return);
  EXPECT_EQ(w.W<QLabel>("LocalLabel")->text(), "Local: 1");
  QTest::keyClicks(local, "127.0.0.1:2525:mail:25");
  QTest::keyClick(local, Qt::Key_Return);
  // Two lines, each ended by a line break: two, and the break the user typed stays.
  EXPECT_EQ(w.W<QLabel>("LocalLabel")->text(), "Local: 2");
  EXPECT_EQ(local->toPlainText(), "8080:web:80\n127.0.0.1:2525:mail:25\n");
  EXPECT_EQ(w["LocalTunnels"].Lines(),
            (std::vector<std::string>{"8080:web:80", "127.0.0.1:2525:mail:25"}));
  // Loaded by the program: the list and its counter show it.
  w["RemoteTunnels"].SetText("9000:localhost:9000\n");
  EXPECT_EQ(w.W<QPlainTextEdit>("RemoteTunnels")->toPlainText(), "9000:localhost:9000");
  EXPECT_EQ(w.W<QLabel>("RemoteLabel")->text(), "Remote: 1");
  w["RemoteTunnels"].ClearLines();
  EXPECT_EQ(w.W<QLabel>("RemoteLabel")->text(), "Remote: 0");
  EXPECT_TRUE(w.W<QPlainTextEdit>("RemoteTunnels")->toPlainText().isEmpty());
}

TEST(WindowView, RunningSessionRelabelsConnectAndLocksTheSettings) {
  Window w;
  w.form.Show1Click();
  w["DecPass"].SetText("pw");
  w.launcher.Add(FakeScript{});  // a client that runs until it is ended
  auto* connect = w.W<QPushButton>("Connect");
  QTest::mouseClick(connect, Qt::LeftButton);
  ASSERT_TRUE(
      w.dispatcher.RunUntil([&] { return w["Connect"].Caption() == "Disco&nnect"; }, 10000));
  EXPECT_EQ(connect->text(), "Disco&nnect");
  EXPECT_EQ(w["Connect1"].Caption(), "Disco&nnect");
  std::vector<std::string> locked;
  for (platform::Control* c : w.form.controls().ChildrenOf("TabSheet2"))
    if (w.W(c->Name().c_str())->isEnabled()) locked.push_back(c->Name());
  EXPECT_TRUE(locked.empty()) << "still enabled: " << locked.front();
  for (const char* name : {"LocalTunnels", "RemoteTunnels", "LocalLabel", "RemoteLabel"})
    EXPECT_FALSE(w.W(name)->isEnabled()) << name;
  EXPECT_TRUE(connect->isEnabled());
  // The button stops the session; everything is editable again.
  QTest::mouseClick(connect, Qt::LeftButton);
  ASSERT_TRUE(w.dispatcher.RunUntil([&] { return !w.form.connection().WorkerExists(); }, 10000));
  EXPECT_EQ(connect->text(), "Co&nnect");
  for (const char* name : {"SSHServer", "SSHPort", "ComboBox1", "RetryForever", "LocalTunnels"})
    EXPECT_TRUE(w.W(name)->isEnabled()) << name;
  // The probe boxes get back what they had: neither was ticked, both were enabled.
  EXPECT_TRUE(w.W("EnableEchoPing")->isEnabled());
  EXPECT_TRUE(w.W("EnableLoopPing")->isEnabled());
}

TEST(WindowView, ModelAndWidgetsStayInStepBothWays) {
  Window w;
  w.form.Show1Click();
  w.SelectPage(1);
  // Model to widget.
  w["Username"].SetText("alice");
  EXPECT_EQ(w.W<QLineEdit>("Username")->text(), "alice");
  w["UseCompression"].SetChecked(true);
  EXPECT_TRUE(w.W<QCheckBox>("UseCompression")->isChecked());
  w["Label2"].SetCaption("Neue Zeile");
  EXPECT_EQ(w.W<QLabel>("Label2")->text(), "Neue Zeile");
  w["SSHPort"].SetHint("Port des Servers");
  EXPECT_EQ(w.W("SSHPort")->toolTip(), "Port des Servers");
  w["TabSheet1"].SetCaption("Zustand");
  EXPECT_EQ(w.W<QTabWidget>("PageControl1")->tabText(0), "Zustand");
  w["Form1"].SetCaption("Quillmarsh - Profile: work");
  EXPECT_EQ(w.view.windowTitle(), "Quillmarsh - Profile: work");
  // Widget to model, with the model's rules answering in other widgets.
  w.Tick("UseKeyfile");
  EXPECT_TRUE(w["UseKeyfile"].Checked());
  EXPECT_EQ(w.W<QLabel>("PassLabel")->text(), "Passphrase:");
  w.Tick("UseKeyfile");
  EXPECT_EQ(w.W<QLabel>("PassLabel")->text(), "Password:");
  w["ReconnectOnFailure"].SetChecked(true);
  w.Tick("RetryForever");
  EXPECT_TRUE(w["RetryForever"].Checked());
  w.Tick("ReconnectOnFailure");
  EXPECT_FALSE(w["ReconnectOnFailure"].Checked());
  EXPECT_FALSE(w.W("RetryForever")->isEnabled());
  EXPECT_TRUE(w.W<QCheckBox>("RetryForever")->isChecked());  // disabled, still ticked
  QTest::keyClicks(w.W<QLineEdit>("DecPass"), "s3cret");
  EXPECT_EQ(w["DecPass"].Text(), "s3cret");
  // Status lines arrive one by one, the oldest going first.
  auto* status = w.W<QPlainTextEdit>("StatusMemo");
  const size_t before = w["StatusMemo"].Lines().size();
  w.form.log().AddStatusLine("first");
  w.form.log().AddStatusLine("second");
  ASSERT_EQ(w["StatusMemo"].Lines().size(), before + 2);
  w.view.FlushMemos();
  EXPECT_EQ(platform::SplitLines(status->toPlainText().toStdString()), w["StatusMemo"].Lines());
  w["StatusMemo"].DeleteFirstLine();
  w.view.FlushMemos();
  EXPECT_EQ(platform::SplitLines(status->toPlainText().toStdString()), w["StatusMemo"].Lines());
  // A list replaced as a whole, one line longer, shows the new list, not the old plus one.
  w["LocalTunnels"].SetText("1:a:1\n2:b:2");
  w["LocalTunnels"].SetText("3:c:3\n2:b:2\n4:d:4");
  EXPECT_EQ(w.W<QPlainTextEdit>("LocalTunnels")->toPlainText(), "3:c:3\n2:b:2\n4:d:4");
  w["LocalTunnels"].SetText("2:b:2\n4:d:4\n");
  EXPECT_EQ(w.W<QPlainTextEdit>("LocalTunnels")->toPlainText(), "2:b:2\n4:d:4");
}

// The status memo as the model holds it: the memo's text is the model's lines joined, one
// text block per line (more where a line holds a line break).
void ExpectMemoShowsModel(Window& w, const std::string& step) {
  SCOPED_TRACE(step);
  w.view.FlushMemos();
  auto* memo = w.W<QPlainTextEdit>("StatusMemo");
  const platform::LineList& lines = w["StatusMemo"].Lines();
  EXPECT_EQ(memo->toPlainText().toStdString(), w["StatusMemo"].Text());
  int blocks = 0;
  for (const std::string& line : lines)
    blocks += 1 + static_cast<int>(std::count(line.begin(), line.end(), '\n'));
  EXPECT_EQ(memo->document()->blockCount(), std::max(1, blocks));
}

// Lines added and the oldest dropped one by one, at every length limit and across a change of
// it, an emptied log, an empty line and a line with a break inside: the memo shows the model's
// lines after every step.
TEST(WindowView, TheStatusMemoFollowsTheLogLineByLine) {
  Window w;
  w.form.Show1Click();
  auto& log = w.form.log();
  auto& state = w.form.state();
  w["StatusMemo"].ClearLines();
  ExpectMemoShowsModel(w, "emptied");
  struct Run {
    int limit;
    int lines;
  };
  int n = 0;
  for (Run r : {Run{0, 3}, Run{1, 4}, Run{5, 12}, Run{2, 6}, Run{20, 30}, Run{0, 2}}) {
    state.BackScrollLines = r.limit;
    for (int i = 0; i < r.lines; ++i, ++n) {
      log.AddStatusLine("line " + std::to_string(n));
      ExpectMemoShowsModel(w, "limit " + std::to_string(r.limit) + ", line " + std::to_string(n));
    }
  }
  // A language loader's own lines go in without a stamp; an empty one and one with a break.
  auto& memo = w["StatusMemo"];
  memo.ClearLines();
  memo.AddLine("");
  ExpectMemoShowsModel(w, "an empty first line");
  memo.AddLine("two\nparts");
  memo.AddLine("after");
  ExpectMemoShowsModel(w, "a line with a break");
  state.BackScrollLines = 1;
  for (const char* step : {"drop the empty line", "drop the line with a break", "last"}) {
    log.AddStatusLine(step);
    ExpectMemoShowsModel(w, step);
  }
  memo.DeleteFirstLine();
  memo.DeleteFirstLine();
  ExpectMemoShowsModel(w, "dropped to empty");
  log.AddStatusLine("again");
  ExpectMemoShowsModel(w, "again");
}

// In place: the blocks already shown stay (a rebuild of the text would make new ones), and
// the memo keeps no undo history of the lines that came and went.
TEST(WindowView, StatusLinesAreAddedAndDroppedInPlaceWithoutUndoHistory) {
  Window w;
  w.form.Show1Click();
  w.form.state().BackScrollLines = 10;
  for (int i = 0; i < 30; ++i) w.form.log().AddStatusLine("line " + std::to_string(i));
  w.view.FlushMemos();
  auto* memo = w.W<QPlainTextEdit>("StatusMemo");
  QTextDocument* doc = memo->document();
  for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next()) b.setUserState(7);
  w.form.log().AddStatusLine("newest");
  ExpectMemoShowsModel(w, "newest");
  int kept = 0;
  for (QTextBlock b = doc->firstBlock(); b.isValid(); b = b.next())
    if (b.userState() == 7) ++kept;
  EXPECT_EQ(kept, 10);
  EXPECT_EQ(doc->lastBlock().userState(), -1);
  EXPECT_FALSE(doc->isUndoAvailable());
  EXPECT_EQ(doc->availableUndoSteps(), 0);
}

// Behind the tray icon the memo lays out nothing: it is emptied, and filled from the log when
// the window shows, with the newest line in view; on the screen it follows line by line again.
TEST(WindowView, AHiddenWindowsStatusMemoIsFilledWhenItShows) {
  Window w;
  w.form.state().BackScrollLines = 40;
  w.form.Show1Click();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.view));
  for (int i = 0; i < 10; ++i) w.form.log().AddStatusLine("shown " + std::to_string(i));
  ExpectMemoShowsModel(w, "shown");
  auto* memo = w.W<QPlainTextEdit>("StatusMemo");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    w.form.Show1Click();
    ASSERT_FALSE(w.view.isVisible());
    for (int i = 0; i < 100; ++i) w.form.log().AddStatusLine("hidden " + std::to_string(i));
    EXPECT_EQ(memo->document()->blockCount(), 1);
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    w.form.Show1Click();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.view));
    ExpectMemoShowsModel(w, "shown again");
    EXPECT_EQ(memo->verticalScrollBar()->value(), memo->verticalScrollBar()->maximum());
    w.form.log().AddStatusLine("after");
    ExpectMemoShowsModel(w, "a line after the show");
  }
  // Emptied while hidden (a session start), shown empty.
  w.form.Show1Click();
  w["StatusMemo"].ClearLines();
  w.form.Show1Click();
  ExpectMemoShowsModel(w, "emptied while hidden");
}

// On screen, the newest line stays in view while the user is at the bottom; a user who has
// scrolled back to read is left there.
TEST(WindowView, TheNewestStatusLineStaysInViewUnlessTheUserScrolledBack) {
  Window w;
  w.form.state().BackScrollLines = 500;
  w.form.Show1Click();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.view));
  auto* memo = w.W<QPlainTextEdit>("StatusMemo");
  QScrollBar* bar = memo->verticalScrollBar();
  for (int i = 0; i < 100; ++i) w.form.log().AddStatusLine("line " + std::to_string(i));
  w.view.FlushMemos();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  bar->setValue(3);
  for (int i = 0; i < 20; ++i) w.form.log().AddStatusLine("more " + std::to_string(i));
  w.view.FlushMemos();
  EXPECT_EQ(bar->value(), 3);
  bar->setValue(bar->maximum());
  w.form.log().AddStatusLine("last");
  w.view.FlushMemos();
  EXPECT_EQ(bar->value(), bar->maximum());
}

// Lines that come while another tab is open are in view when the Status tab opens, and the
// user's place in the log stays while the log is open.
TEST(WindowView, TheStatusTabOpensOnTheNewestLine) {
  Window w;
  w.form.state().BackScrollLines = 500;
  w.form.Show1Click();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.view));
  auto* memo = w.W<QPlainTextEdit>("StatusMemo");
  QScrollBar* bar = memo->verticalScrollBar();
  for (int i = 0; i < 5; ++i) w.form.log().AddStatusLine("first " + std::to_string(i));
  w.view.FlushMemos();
  for (int page : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(page);
    w.SelectPage(page);
    for (int i = 0; i < 60; ++i) w.form.log().AddStatusLine("while away " + std::to_string(i));
    w.view.FlushMemos();
    w.SelectPage(0);
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(memo->cursorForPosition(QPoint(4, memo->viewport()->height() - 8))
                    .block()
                    .text()
                    .contains("while away 59"));
  }
}

// A burst of lines (a busy client prints thousands a second) reaches the shown memo in one
// edit a moment later, not line by line; nothing is lost on the way, also when the burst drops
// more lines than were shown or is cut by an emptied log.
TEST(WindowView, ABurstOfStatusLinesReachesTheShownMemoTogether) {
  Window w;
  w.form.Show1Click();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.view));
  auto* memo = w.W<QPlainTextEdit>("StatusMemo");
  auto shows_model = [&] { return memo->toPlainText().toStdString() == w["StatusMemo"].Text(); };
  struct Burst {
    int limit;
    int lines;
    bool empty_midway;
  };
  int n = 0;
  for (Burst b :
       {Burst{200, 150, false}, Burst{200, 300, false}, Burst{5, 40, false}, Burst{50, 30, true}}) {
    SCOPED_TRACE(b.limit);
    w.form.state().BackScrollLines = b.limit;
    QTextDocument* doc = memo->document();
    int edits = 0;
    auto counter = QObject::connect(doc, &QTextDocument::contentsChange, [&] { ++edits; });
    for (int i = 0; i < b.lines; ++i, ++n) {
      if (b.empty_midway && i == b.lines / 2) w["StatusMemo"].ClearLines();
      w.form.log().AddStatusLine("burst " + std::to_string(n));
    }
    // Delivered on the view's own timer, without a call from here.
    QTRY_VERIFY_WITH_TIMEOUT(shows_model(), 2000);
    QObject::disconnect(counter);
    EXPECT_LE(edits, 3) << "one edit for the burst, not one a line";
    EXPECT_EQ(memo->verticalScrollBar()->value(), memo->verticalScrollBar()->maximum());
  }
}

TEST(WindowView, PagesFollowTheModelAndTheReadmeTabReadsItsFile) {
  Window w;
  w.form.Show1Click();
  auto* pages = w.W<QTabWidget>("PageControl1");
  w["PageControl1"].SetTag(5);  // the tray menu's About does this
  EXPECT_EQ(pages->currentIndex(), 5);
  w.SelectPage(4);  // the user picks the Readme tab
  EXPECT_EQ(w["PageControl1"].Tag(), 4);
  EXPECT_EQ(w.W<QPlainTextEdit>("readmemo")->toPlainText(), "Unable to load readme.txt");
  w.dir.Write("readme.txt", "Quillmarsh\nKeeps tunnels open.\n");
  w.SelectPage(0);
  EXPECT_TRUE(w.W<QPlainTextEdit>("readmemo")->toPlainText().isEmpty());
  w.SelectPage(4);
  EXPECT_EQ(w.W<QPlainTextEdit>("readmemo")->toPlainText(), "Quillmarsh\nKeeps tunnels open.");
}

TEST(WindowView, RightButtonReleaseOpensTheTrayMenuOverTheDesignatedPartsOnly) {
  Window w;
  w.form.Show1Click();
  w.Settle();
  w.dir.Write("work-quillmarsh.ini", "[Connection]\n");
  auto released_over = [&](QWidget* target, QPoint at) {
    w.popups.clear();
    QTest::mouseRelease(target, Qt::RightButton, {}, at);
    return w.popups.size() == 1 && w.popups[0] == target->mapToGlobal(at);
  };
  EXPECT_TRUE(released_over(w.W("Panel1"), QPoint(584 - 3, 3)));
  EXPECT_TRUE(released_over(w.W("Cancel"), QPoint(5, 5)));
  EXPECT_TRUE(released_over(w.W<QTabWidget>("PageControl1")->tabBar(), QPoint(5, 5)));
  // The profile entries were rebuilt first.
  bool listed = false;
  for (platform::Control* c : w.form.controls().ChildrenOf("Profiles1"))
    listed = listed || c->Caption() == "work";
  EXPECT_TRUE(listed);
  // Not over a label on a page, and not for the left button.
  w.SelectPage(1);
  EXPECT_FALSE(released_over(w.W("ServerLabel"), QPoint(2, 2)));
  w.popups.clear();
  QTest::mouseRelease(w.W("Panel1"), Qt::LeftButton, {}, QPoint(581, 3));
  EXPECT_TRUE(w.popups.empty());
}

TEST(WindowView, LinksUnderlineUnderTheMouseAndOpenTheirAddress) {
  Window w;
  w.form.Show1Click();
  w.SelectPage(5);
  for (const char* name : {"Label4", "Label5"}) {
    QLabel* link = w.W<QLabel>(name);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(link, &enter);
    EXPECT_TRUE(link->font().underline()) << name;
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);
    EXPECT_FALSE(link->font().underline()) << name;
    EXPECT_NE(link->palette().color(QPalette::WindowText),
              w.W<QLabel>("Label6")->palette().color(QPalette::WindowText));
  }
  QTest::mouseClick(w.W("Label4"), Qt::LeftButton, {}, QPoint(3, 3));
  QTest::mouseClick(w.W("Label5"), Qt::LeftButton, {}, QPoint(3, 3));
  ASSERT_EQ(w.desktop.opened.size(), 2u);
  EXPECT_EQ(w.desktop.opened[0], app::kPuttyWebPage);
  EXPECT_EQ(w.desktop.opened[1], app::HomepageAddress());
}

// A language file as the program reads them: UTF-16 little-endian with its mark, CR LF.
std::string LanguageFile(const std::string& text) {
  std::string out = "\xFF\xFE";
  for (char ch : text) {
    out += ch;
    out += '\0';
  }
  return out;
}

TEST(WindowView, LanguageChooserListsFilesAndAppliesThePick) {
  Window w(kSettings,
           {{"deutsch.lng", LanguageFile("Language: Deutsch\r\nTabSheet1=Zustand\r\n")}});
  w.ShowActive();
  w.SelectPage(1);
  auto* box = w.W<QComboBox>("ComboBox1");
  box->showPopup();
  w.Settle();
  EXPECT_TRUE(w["ComboBox1"].Checked());  // the list is open
  ASSERT_EQ(box->count(), 1);
  EXPECT_EQ(box->itemText(0), "Deutsch");
  QAbstractItemView* list = box->view();
  ASSERT_TRUE(list->isVisible());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(0, 0)).center());
  w.Settle();
  EXPECT_FALSE(w["ComboBox1"].Checked());
  EXPECT_EQ(w.W<QTabWidget>("PageControl1")->tabText(0), "Zustand");
  EXPECT_EQ(box->currentText(), "Deutsch");
  EXPECT_NE(w.dir.Read("quillmarsh_lng.ini").find("deutsch.lng"), std::string::npos);
  // Opened and closed without a pick: the chooser shows what it showed before.
  box->showPopup();
  w.Settle();
  box->hidePopup();
  w.Settle();
  EXPECT_EQ(box->currentText(), "Deutsch");
  EXPECT_EQ(box->count(), 1);
}

TEST(WindowView, FirstStartShowsTheSettingsTabWithTheLanguageListOpen) {
  Window w(nullptr, {{"deutsch.lng", LanguageFile("Language: Deutsch\r\n")}});  // no server
  w.Settle();
  EXPECT_TRUE(w.view.isVisible());
  EXPECT_EQ(w["Show1"].Caption(), "Hide");
  EXPECT_EQ(w.W<QTabWidget>("PageControl1")->currentIndex(), 1);
  auto* box = w.W<QComboBox>("ComboBox1");
  EXPECT_TRUE(box->view()->isVisible());
  EXPECT_EQ(box->count(), 1);  // listed when the program opened the list
  box->hidePopup();
}

TEST(WindowView, StartWithoutServerButWithALanguageFocusesTheServerField) {
  Window w(nullptr, {{"quillmarsh_lng.ini", "[Language]\nLanguage=deutsch.lng\n"}});
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w.view));
  EXPECT_TRUE(SpinUntil([&] { return QApplication::focusWidget() == w.W("SSHServer"); }, 2000));
  EXPECT_EQ(w.W<QTabWidget>("PageControl1")->currentIndex(), 1);
  EXPECT_FALSE(w.W<QComboBox>("ComboBox1")->view()->isVisible());
}

}  // namespace
}  // namespace qm::test

namespace qm::test {
namespace {

// Every control lies wholly inside the widget it sits on, and the window's parts inside the
// window, on each page, at the design's letters, at larger ones and in the desktop's font:
// nothing is cut off at the bottom or the right.
TEST(WindowView, NothingIsCutOffOnAnyPageAtAnyLetterSize) {
  const std::optional<ui::qt::CharSize> sizes[] = {ui::qt::CharSize{6, 13}, ui::qt::CharSize{8, 17},
                                                   std::nullopt};
  for (const auto& letters : sizes) {
    Window w;
    ui::qt::WindowView view{w.form, {}, nullptr, letters};
    w.form.Show1Click();
    w.Settle();
    auto* pages = view.findChild<QTabWidget*>("PageControl1");
    ASSERT_TRUE(pages);
    for (int page = 0; page < pages->count(); ++page) {
      pages->setCurrentIndex(page);
      w.Settle();
      for (QWidget* child : view.findChildren<QWidget*>()) {
        if (!child->isVisible() || child->objectName().isEmpty() || !child->parentWidget())
          continue;
        if (child->parentWidget()->objectName() == "PageControl1") continue;  // Qt's own parts
        const QRect inside = child->parentWidget()->rect();
        EXPECT_TRUE(inside.contains(child->geometry()))
            << child->objectName().toStdString() << " in "
            << child->parentWidget()->objectName().toStdString() << " on page " << page
            << " letters " << (letters ? letters->y : 0) << ": " << child->geometry().bottom()
            << " > " << inside.bottom() << " or " << child->geometry().right() << " > "
            << inside.right();
      }
    }
  }
}

}  // namespace
}  // namespace qm::test

namespace qm::test {
namespace {

bool Within(const QRect& outer, const QRect& inner) {
  return outer.contains(inner);
}

// A window designed larger than its screen (a large font, a high scale factor) opens no larger
// than the screen's free area, with its buttons in view; moved to a smaller screen it is scaled
// down again and lies on that screen.
TEST(WindowView, TheWindowFitsItsScreenAtAnyScale) {
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2) << "the tests' offscreen desktop has two screens";
  QScreen* large = screens[0];
  QScreen* small = screens[1];
  Window w;
  // 2336 x 1252 at these letters: larger than the large screen.
  ui::qt::WindowView view{w.form, {}, nullptr, ui::qt::CharSize{24, 52}};
  w.form.Show1Click();
  w.Settle();
  const auto check_on = [&](QScreen* screen) {
    EXPECT_TRUE(Within(screen->availableGeometry(), view.frameGeometry()))
        << view.frameGeometry().width() << "x" << view.frameGeometry().height() << "+"
        << view.frameGeometry().x() << "+" << view.frameGeometry().y();
    auto* row = view.findChild<QWidget*>("Panel1");
    ASSERT_TRUE(row);
    EXPECT_TRUE(Within(view.rect(), row->geometry()));
    for (const char* name : {"Connect", "SaveHide", "Hide", "Cancel"})
      EXPECT_TRUE(Within(row->rect(), view.findChild<QWidget*>(name)->geometry())) << name;
    EXPECT_LE(view.minimumWidth(), screen->availableGeometry().width());
    EXPECT_LE(view.minimumHeight(), screen->availableGeometry().height());
  };
  check_on(large);
  EXPECT_GT(view.width(), 1500) << "lowered no further than needed";
  view.windowHandle()->setScreen(small);
  w.Settle();
  check_on(small);
  // Back on the large screen the design grows again, up to what fits there.
  view.windowHandle()->setScreen(large);
  w.Settle();
  check_on(large);
  EXPECT_GT(view.minimumWidth(), 1500);
}

// The buttons follow the window as it is made wider: the margins and gaps stay, the buttons
// widen alike.
TEST(WindowView, TheButtonRowFollowsTheWindowsWidth) {
  Window w;
  w.form.Show1Click();
  w.Settle();
  for (int width : {584, 701, 900}) {
    w.view.resize(width, 313);
    w.Settle();
    auto* row = w.W("Panel1");
    EXPECT_EQ(row->width(), width);
    const QRect connect = w.W("Connect")->geometry(), cancel = w.W("Cancel")->geometry();
    EXPECT_EQ(connect.left(), 5) << width;
    EXPECT_EQ(row->width() - (cancel.left() + cancel.width()), 5) << width;
    EXPECT_LE(std::abs(connect.width() - cancel.width()), 1) << width;
    EXPECT_LT(w.W("Connect")->geometry().right(), w.W("SaveHide")->geometry().left());
    EXPECT_LT(w.W("SaveHide")->geometry().right(), w.W("Hide")->geometry().left());
    EXPECT_LT(w.W("Hide")->geometry().right(), cancel.left());
  }
}

}  // namespace
}  // namespace qm::test
