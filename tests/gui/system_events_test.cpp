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

TEST(SystemEvents, SigusrOneAsksForTheLinksFiguresAndIsNoStop) {
  Program p;
  auto links = [&] {
    std::vector<std::string> out;
    for (const auto& line : p.form.controls()["StatusMemo"].Lines())
      if (line.find("] Link: ") != std::string::npos) out.push_back(line);
    return out;
  };
  ASSERT_EQ(raise(SIGUSR1), 0);
  ASSERT_TRUE(SpinUntil([&] { return links().size() == 1; }, 10000));
  const std::string line = links()[0];
  EXPECT_NE(line.find("] Link: Quillmarsh; last round trip none, loss 0/0, down, rebuilt 0x"),
            std::string::npos)
      << line;
  // One line per request, and the program runs on.
  ASSERT_EQ(raise(SIGUSR1), 0);
  EXPECT_TRUE(SpinUntil([&] { return links().size() == 2; }, 10000));
  SpinUntil([] { return false; }, 200);
  EXPECT_EQ(links().size(), 2u);
  EXPECT_FALSE(p.closed);
  EXPECT_FALSE(p.form.Closed());
  // A stop that comes with a status request still stops.
  ASSERT_EQ(raise(SIGUSR1), 0);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_TRUE(SpinUntil([&] { return p.closed; }, 10000));
}

}  // namespace
}  // namespace qm::test
