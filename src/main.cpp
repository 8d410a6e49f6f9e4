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
#include "settings/app_dir_texts.h"
#include "settings/language.h"
#include "settings/settings.h"
#include "ui/form.h"
#include "ui/profile_set.h"
#include "ui/qt/program_service.h"
#include "ui/qt/qt_desktop.h"
#include "ui/qt/qt_dispatcher.h"
#include "ui/qt/qt_language.h"
#include "ui/qt/system_events.h"
#include "ui/qt/tray_icon.h"
#include "ui/qt/window_view.h"
#include "ui/tray.h"

namespace {

// How long a tray may take to come up after the program before the window shows instead: at
// login the panel and the program start together.
constexpr int kTrayGraceMs = 2000;
// How long a start that lost the race for the program's name waits for the winner to answer.
constexpr int kHandOverWaitMs = 5000;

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

// One kept profile: its lock, its desktop, its form, Qt's words for it and its window, made
// in this order and ended in the reverse one.
struct KeptWindow : qm::ui::KeptProfile {
  explicit KeptWindow(const std::string& app_dir) : lock(app_dir), profile_desktop(qt_desktop) {}
  ~KeptWindow() override {
    window.reset();
    language.reset();
    tform.reset();
  }
  qm::ui::TForm1& form() override { return *tform; }
  qm::ui::ProfileDesktop& desktop() override { return profile_desktop; }

  qm::app::ProfileLock lock;
  qm::ui::qt::QtDesktop qt_desktop;
  qm::ui::ProfileDesktop profile_desktop;
  std::unique_ptr<qm::ui::TForm1> tform;
  std::unique_ptr<qm::ui::qt::QtLanguage> language;
  std::unique_ptr<qm::ui::qt::WindowView> window;
};

}  // namespace

int main(int argc, char** argv) {
  // Before anything holds a password: no core dump, no same-user debugger.
  qm::platform::ForbidDumps();
  std::vector<std::string> args(argv + 1, argv + argc);
  // The help and the refusals before the window's texts exist are in the chosen language too.
  const qm::settings::MessageTable early = qm::app::ChosenMessages();
  constexpr int kUsage = 440;
  if (auto status = qm::app::AnswerInfoOption(args, "quillmarsh", early[kUsage])) return *status;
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
  const std::optional<std::string> app_dir = qm::settings::ResolveAppDir(early, &no_dir);
  if (!app_dir) {
    RefuseStart(no_dir, true);
    return 1;
  }
  if (profile && !qm::settings::IsSafeProfileName(*profile)) {
    RefuseStart(early.Format(207, {*profile}), true);
    return 2;
  }
  // Said on the terminal here; the session start says it in the status log.
  if (const std::string warning = qm::settings::AppDirWarning(*app_dir, early); !warning.empty())
    std::cerr << "quillmarsh: " << early.Format(209, {warning}) << "\n";
  // One tray program per desktop session: a running one keeps this profile beside its others
  // (or shows its window when it keeps it already). Without a session bus each program keeps
  // its own profile, and one that another program keeps is refused.
  if (qm::ui::qt::OpenInRunningProgram(profile)) return 0;

  auto& clock = qm::platform::DefaultClock();
  qm::ui::qt::QtDispatcher dispatcher;
  qm::platform::PosixLauncher launcher;
  qm::platform::NetlinkWatch network;
  // The desktop is there to answer the keyring's own question when its collection is locked.
  auto keyring = qm::platform::DesktopSecretStore(/*may_ask=*/true);
  const std::vector<std::string> data_dirs =
      qm::platform::ShippedDataDirs(qm::platform::ExecutableDir());

  // The tray and the profiles meet in both directions: each is made knowing the other's place.
  std::unique_ptr<qm::ui::qt::TrayIcon> tray;
  qm::ui::ProfileSet::Hooks hooks;
  qm::ui::ProfileSet* set_ref = nullptr;
  hooks.make = [&](const std::string& prefix) -> std::unique_ptr<qm::ui::KeptProfile> {
    auto kept = std::make_unique<KeptWindow>(*app_dir);
    // The headless program (or a program without the bus) keeps it.
    if (kept->lock.Follow(prefix) == qm::app::InstanceLock::Status::HeldElsewhere) return nullptr;
    kept->tform = std::make_unique<qm::ui::TForm1>(qm::ui::Platform{
        dispatcher, clock, kept->profile_desktop, launcher, *app_dir, &network, keyring.get()});
    qm::ui::TForm1& form = *kept->tform;
    form.SetAutostartDir(qm::platform::AutostartDir());
    form.state().DataDirs = data_dirs;
    kept->qt_desktop.SetMessages(&form.messages());
    kept->language = std::make_unique<qm::ui::qt::QtLanguage>(form);
    kept->qt_desktop.SetTrayIcon([&tray] { return tray ? tray->QtIconInUse() : nullptr; });
    kept->window =
        std::make_unique<qm::ui::qt::WindowView>(form, [&set_ref, &tray, &form](const QPoint& at) {
          // The menu opened from a window acts on that window's profile.
          set_ref->MakeCurrent(form);
          QTimer::singleShot(0, tray.get(), [&tray, at] { tray->PopupMenuAt(at); });
        });
    kept->qt_desktop.SetWindow(kept->window.get());
    qm::ui::InstallTrayHandlers(form, kept->profile_desktop);
    std::vector<std::string> form_args;
    if (!prefix.empty()) form_args.push_back(prefix.substr(0, prefix.size() - 1));
    form.FormCreate(form_args);
    kept->language->FollowDesktopIfNoneChosen();
    return kept;
  };
  hooks.ended = [] {
    // Queued: the close may complete before the event loop runs.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
  };
  hooks.menu_rebuilt = [&tray] {
    if (tray) tray->RebuildMenu();
  };
  qm::ui::ProfileSet profiles(dispatcher, hooks);
  set_ref = &profiles;
  // A later start hands its profile over: shown when kept, else kept beside the others.
  qm::ui::qt::ProgramService service([&](const std::string& prefix) {
    return profiles.Open(prefix, qm::ui::ProfileSet::Show::AsAtStart);
  });
  // Starts at the same moment (the autostart entries of several profiles) end in one program:
  // the one that takes the program's name keeps the icon, the others hand it their profile
  // once its start-up lets it answer.
  if (!service.TakeProgramName() && qm::ui::qt::OpenInRunningProgram(profile, kHandOverWaitMs))
    return 0;
  tray = std::make_unique<qm::ui::qt::TrayIcon>(profiles);
  qm::ui::qt::SystemEvents events(profiles);
  const std::string prefix = profile ? *profile + "-" : std::string();
  if (!profiles.Open(prefix, qm::ui::ProfileSet::Show::AsAtStart)) {
    RefuseStart(early.Format(208, {profile ? *profile : std::string("default")}), true);
    return 3;
  }
  service.Follow(prefix);
  // The panels' first reading of the menu has the profile entries start-up listed.
  tray->item().SyncMenu();
  // A desktop without a tray (stock GNOME) would leave a hidden window no one can reach: while
  // no tray shows the icon the window is shown, also when a tray goes away. A tray that comes
  // later takes the icon.
  bool tray_grace_over = false;
  const auto show_without_tray = [&] {
    qm::ui::TForm1* form = profiles.Current();
    if (!tray->Available() && form && !form->Closed() && !form->controls()["Form1"].Visible())
      form->Show1Click();
  };
  tray->SetOnAvailableChanged([&](bool available) {
    if (!available && tray_grace_over) show_without_tray();
  });
  QTimer::singleShot(kTrayGraceMs, &app, [&] {
    tray_grace_over = true;
    show_without_tray();
  });
  events.FollowSleep();
  const int status = app.exec();
  // The views go before the forms they show.
  tray.reset();
  return status;
}
