// quillmarsh [profile]: the tunnel keeper in the tray, with its window. The window starts
// hidden behind the tray icon unless the profile has no server yet; SIGTERM, SIGINT, SIGHUP
// and the end of the desktop session end the program as the tray menu's Exit does, without
// its question; before a suspend the session stops and after the resume it starts again.
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/carried_texts.h"
#include "app/instance_lock.h"
#include "app/startup.h"
#include "platform/autostart.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/netlink.h"
#include "platform/process.h"
#include "platform/secrets.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "ui/form.h"
#include "ui/qt/program_service.h"
#include "ui/qt/qt_desktop.h"
#include "ui/qt/qt_dispatcher.h"
#include "ui/qt/qt_language.h"
#include "ui/qt/system_events.h"
#include "ui/qt/tray_icon.h"
#include "ui/qt/window_view.h"
#include "ui/tray.h"

namespace {

const char kUsage[] =
    "Usage: quillmarsh [PROFILE]\n"
    "Keeps the SSH tunnels of a profile open through plink, from the tray.\n"
    "\n"
    "  PROFILE      the profile to use (its settings are PROFILE-quillmarsh.ini in the\n"
    "               program directory); without it the default profile (quillmarsh.ini)\n"
    "  --help       show this text and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "One program runs per profile: a second start on the same profile brings the running\n"
    "program's window up and exits. SIGTERM, SIGINT and SIGHUP stop the session and end the\n"
    "program.\n"
    "\n"
    "The program directory is $QUILLMARSH_HOME when set, else the program's own directory when\n"
    "it may be written and the program is not installed, else $XDG_CONFIG_HOME/quillmarsh\n"
    "(~/.config/quillmarsh).\n";

// How long a tray may take to come up after the program before the window shows instead: at
// login the panel and the program start together.
constexpr int kTrayGraceMs = 2000;

// Says so where the user will see it: on the terminal, and in a box when started from a menu.
void RefuseStart(const std::string& text, bool box) {
  std::cerr << "quillmarsh: " << text << "\n";
  if (box && !isatty(STDERR_FILENO) && QGuiApplication::platformName() != "offscreen") {
    // Nothing runs yet that a stop would have to wind down: a stop signal ends the program
    // and its box at once.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal(sig, SIG_DFL);
    QMessageBox::critical(nullptr, "Quillmarsh", QString::fromStdString(text));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything holds a password: no core dump, no same-user debugger.
  qm::platform::ForbidDumps();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "quillmarsh " << qm::app::VersionText() << "\n";
    return 0;
  }
  // Answers to a client that has just died must not kill us.
  signal(SIGPIPE, SIG_IGN);
  qm::ui::qt::SystemEvents::CatchStopSignals();

  QApplication app(argc, argv);
  QApplication::setApplicationName("Quillmarsh");
  QApplication::setDesktopFileName("quillmarsh");
  // The window only hides; the program ends when the form says everything has stopped.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(qm::ui::qt::ProgramIcon());

  const auto profile = qm::app::ProfileArgument(args);
  std::string no_dir;
  const std::optional<std::string> app_dir = qm::platform::ResolveAppDir(&no_dir);
  if (!app_dir) {
    RefuseStart(no_dir, true);
    return 1;
  }
  // The refusals before the window's texts exist are in the chosen language too.
  qm::settings::MessageTable early;
  early.SetBuiltIn();
  qm::settings::ApplyChosenMessages(
      *app_dir, qm::platform::ShippedDataDirs(qm::platform::ExecutableDir()), early);
  if (profile && !qm::settings::IsSafeProfileName(*profile)) {
    RefuseStart(early.Format(207, {*profile}), true);
    return 2;
  }
  // Said on the terminal here; the session start says it in the status log.
  if (const std::string warning = qm::platform::AppDirWarning(*app_dir); !warning.empty())
    std::cerr << "quillmarsh: " << early.Format(209, {warning}) << "\n";
  qm::app::ProfileLock lock(*app_dir);
  if (lock.Follow(profile ? *profile + "-" : "") == qm::app::InstanceLock::Status::HeldElsewhere) {
    // The program that keeps the profile shows its window; without a session bus, or with
    // the headless program keeping the profile, the start is refused.
    if (qm::ui::qt::OpenInRunningProgram(profile)) return 0;
    RefuseStart(early.Format(208, {profile ? *profile : std::string("default")}), true);
    return 3;
  }

  auto& clock = qm::platform::DefaultClock();
  qm::ui::qt::QtDispatcher dispatcher;
  qm::ui::qt::QtDesktop desktop;
  qm::platform::PosixLauncher launcher;
  qm::platform::NetlinkWatch network;
  // The desktop is there to answer the keyring's own question when its collection is locked.
  auto keyring = qm::platform::DesktopSecretStore(/*may_ask=*/true);
  qm::ui::TForm1 form({dispatcher, clock, desktop, launcher, *app_dir, &network, keyring.get()});
  form.SetAutostartDir(qm::platform::AutostartDir());
  form.state().DataDirs = qm::platform::ShippedDataDirs(qm::platform::ExecutableDir());
  desktop.SetMessages(&form.messages());
  qm::ui::qt::QtLanguage qt_language(form);
  // Queued: the close may complete before the event loop runs.
  form.SetOnClosed(
      [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });

  qm::ui::qt::TrayIcon tray(form, desktop);
  desktop.SetTrayIcon([&tray] { return tray.QtIconInUse(); });
  qm::ui::qt::WindowView window(form, [&tray](const QPoint& at) { tray.PopupMenuAt(at); });
  desktop.SetWindow(&window);
  qm::ui::InstallTrayHandlers(form, desktop);
  qm::ui::qt::SystemEvents events(form);
  // A second start on the profile this program keeps shows the window here.
  qm::ui::qt::ProgramService service([&](const std::string& prefix) {
    if (form.Closed() || prefix != form.state().ProfilePrefix) return false;
    if (!form.controls()["Form1"].Visible())
      form.Show1Click();
    else
      desktop.BringToFront();
    return true;
  });
  service.Follow(lock.prefix());

  // The lock follows a switch of profile from the tray menu; looked at once the switch has
  // set the whole prefix (the caption changes half-way).
  form.controls()["Form1"].Subscribe([&](qm::platform::Control&, qm::platform::Change what) {
    if (what != qm::platform::Change::Caption) return;
    dispatcher.Post([&] {
      const std::string prefix = form.state().ProfilePrefix;
      if (prefix != lock.prefix() &&
          lock.Follow(prefix) == qm::app::InstanceLock::Status::HeldElsewhere)
        form.log().AddStatusLine(form.messages()[199]);
      service.Follow(prefix);
    });
  });

  form.FormCreate(args);
  qt_language.FollowDesktopIfNoneChosen();
  // The panels' first reading of the menu has the profile entries start-up listed.
  tray.item().SyncMenu();
  // A desktop without a tray (stock GNOME) would leave a hidden window no one can reach: while
  // no tray shows the icon the window is shown, also when a tray goes away. A tray that comes
  // later takes the icon.
  bool tray_grace_over = false;
  const auto show_without_tray = [&] {
    if (!tray.Available() && !form.Closed() && !form.controls()["Form1"].Visible())
      form.Show1Click();
  };
  tray.SetOnAvailableChanged([&](bool available) {
    if (!available && tray_grace_over) show_without_tray();
  });
  QTimer::singleShot(kTrayGraceMs, &app, [&] {
    tray_grace_over = true;
    show_without_tray();
  });
  events.FollowSleep();
  form.AfterCreate();
  return app.exec();
}
