// The stop signals reach the window model through the self-pipe, also while a question is
// on screen.
#include "ui/qt/system_events.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QMessageBox>

#include "gui/gui_support.h"
#include "support/fakes.h"
#include "ui/form.h"
#include "ui/qt/qt_desktop.h"
#include "ui/qt/qt_dispatcher.h"

namespace qm::test {
namespace {

struct Program {
  FakeClock clock;
  ui::qt::QtDispatcher dispatcher;
  ui::qt::QtDesktop desktop;
  FakeLauncher launcher{&clock};
  TempDir dir;
  ui::TForm1 form{{dispatcher, clock, desktop, launcher, dir.path()}};
  ui::qt::SystemEvents events{form};
  bool closed = false;

  Program() {
    // "Prompt on Exit" is ticked: a stop by the system must not ask.
    dir.Write("quillmarsh.ini", "[Connection]\nHost=srv\nConfirmClose=1\n");
    form.SetOnClosed([this] { closed = true; });
    form.FormCreate({});
    form.AfterCreate();
  }
};

TEST(SystemEvents, EachStopSignalEndsTheProgramWithoutAQuestion) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sig);
    Program p;
    // A question would be answered (and noted) rather than wait for ever; gone with the loop.
    bool asked = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        asked = true;
        dialog->reject();
      }
    });
    watch.start(5);
    ASSERT_EQ(raise(sig), 0);
    EXPECT_TRUE(SpinUntil([&] { return p.closed; }, 10000));
    EXPECT_TRUE(p.form.Closed());
    EXPECT_FALSE(asked);
  }
}

TEST(SystemEvents, AStopWhileTheExitQuestionIsOpenDismissesItAndEnds) {
  Program p;
  bool box_seen = false;
  WhenModal([&](QWidget* w) {
    box_seen = qobject_cast<QMessageBox*>(w) != nullptr;
    raise(SIGTERM);
  });
  p.form.Exit1Click();
  EXPECT_TRUE(box_seen);
  EXPECT_TRUE(SpinUntil([&] { return p.closed; }, 10000));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace qm::test
