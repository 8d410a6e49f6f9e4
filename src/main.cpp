// quillmarsh [profile]: the tunnel keeper in the tray, with its window.
#include <signal.h>

#include <QApplication>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/dispatcher.h"
#include "platform/process.h"
#include "ui/form.h"
#include "ui/qt/window_view.h"
#include "ui/terminal_desktop.h"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  std::vector<std::string> args(argv + 1, argv + argc);

  auto& clock = qm::platform::DefaultClock();
  qm::platform::LoopDispatcher dispatcher(clock);  // replaced by the Qt dispatcher
  qm::platform::PosixLauncher launcher;
  qm::ui::TerminalDesktop desktop;  // replaced by the Qt desktop
  qm::ui::TForm1 form({dispatcher, clock, desktop, launcher, ""});
  form.SetOnClosed([] { QCoreApplication::quit(); });
  qm::ui::qt::WindowView window(form, [](const QPoint&) {});
  form.FormCreate(args);
  form.AfterCreate();
  return app.exec();
}
