// The main thread's work queue on Qt's event loop: order, hand-overs from worker threads,
// hand-overs during modal dialogs, and deferred work.
#include <gtest/gtest.h>

#include <QDialog>
#include <QMessageBox>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gui/gui_support.h"
#include "ui/qt/qt_desktop.h"
#include "ui/qt/qt_dispatcher.h"

namespace qm::test {
namespace {

using ui::qt::QtDispatcher;

TEST(QtDispatcher, PostedTasksRunInOrderOnTheMainThreadInterleavedWithHandOvers) {
  QtDispatcher d;
  std::vector<int> order;
  std::vector<bool> on_main;
  std::atomic<bool> invoked{false};
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) d.Post([&, i] { order.push_back(i); });
    d.Invoke([&] {
      order.push_back(3);
      on_main.push_back(d.IsMainThread());
    });
    // The step has run by the time Invoke returns.
    invoked = order.size() == 4;
    d.Post([&] { order.push_back(4); });
  });
  ASSERT_TRUE(SpinUntil([&] { return order.size() == 5; }));
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(on_main, std::vector<bool>{true});
  EXPECT_TRUE(invoked);
}

TEST(QtDispatcher, InvokeOnTheMainThreadRunsInline) {
  QtDispatcher d;
  bool ran = false;
  d.Invoke([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(d.InHandOver());
}

TEST(QtDispatcher, ProcessEventsRunsWhatIsPending) {
  QtDispatcher d;
  int ran = 0;
  d.Post([&] { ++ran; });
  d.Post([&] { ++ran; });
  d.ProcessEvents();
  EXPECT_EQ(ran, 2);
}

// A worker's step is handed over while a modal dialog of each kind runs its own loop.
TEST(QtDispatcher, HandOverIsDeliveredWhileAModalDialogIsOpen) {
  for (int kind = 0; kind < 3; ++kind) {
    SCOPED_TRACE(kind);
    QtDispatcher d;
    ui::qt::QtDesktop desktop;
    bool delivered_while_open = false;
    bool in_hand_over = false;
    std::thread worker;
    WhenModal([&](QWidget* modal) {
      worker = std::thread([&, modal] {
        d.Invoke([&, modal] {
          delivered_while_open = modal->isVisible() && QApplication::activeModalWidget() == modal;
          in_hand_over = d.InHandOver();
        });
        // Closed from the main thread once the step was delivered.
        d.Post([modal] {
          if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(QDialog::Rejected);
        });
      });
    });
    if (kind == 0) {
      QMessageBox box(QMessageBox::Question, "Quillmarsh", "Open", QMessageBox::Yes);
      box.exec();
    } else if (kind == 1) {
      QDialog dialog;
      dialog.exec();
    } else {
      desktop.MessageBox("Store key?", "Quillmarsh", platform::MsgIcon::None,
                         platform::MsgButtons::YesNoCancel, platform::MsgResult::Yes);
    }
    worker.join();
    EXPECT_TRUE(delivered_while_open);
    EXPECT_TRUE(in_hand_over);
  }
}

// The question of the host key: a step that opens a modal box while it is itself a hand-over;
// a second thread's step still gets through, nested, while the first worker waits.
TEST(QtDispatcher, HandOverNestedInsideAHandOverWithABoxOpen) {
  QtDispatcher d;
  ui::qt::QtDesktop desktop;
  std::atomic<bool> second_ran{false};
  bool box_open_then = false;
  std::thread second;
  WhenModal([&](QWidget* modal) {
    second = std::thread([&, modal] {
      d.Invoke([&, modal] {
        box_open_then = modal->isVisible();
        second_ran = true;
      });
      d.Post([modal] { qobject_cast<QDialog*>(modal)->reject(); });
    });
  });
  platform::MsgResult answer = platform::MsgResult::Ok;
  std::thread first([&] {
    d.Invoke([&] {
      answer = desktop.MessageBox("Store key?", "Quillmarsh", platform::MsgIcon::None,
                                  platform::MsgButtons::YesNoCancel, platform::MsgResult::Yes);
    });
  });
  ASSERT_TRUE(SpinUntil([&] { return second_ran.load() && answer != platform::MsgResult::Ok; }));
  first.join();
  second.join();
  EXPECT_TRUE(box_open_then);
  EXPECT_EQ(answer, platform::MsgResult::Cancel);
}

TEST(QtDispatcher, DeferWaitsUntilTheHandOverStepHasEnded) {
  QtDispatcher d;
  std::vector<std::string> events;
  std::thread worker([&] {
    d.Invoke([&] {
      events.push_back("step begins");
      d.Defer([&] { events.push_back("deferred"); });
      // Letting events run inside the step must not run the deferred work.
      for (int i = 0; i < 5; ++i) d.ProcessEvents();
      events.push_back("step ends");
    });
  });
  ASSERT_TRUE(SpinUntil([&] { return events.size() == 3; }));
  worker.join();
  EXPECT_EQ(events, (std::vector<std::string>{"step begins", "step ends", "deferred"}));
}

TEST(QtDispatcher, DeferOutsideAStepIsQueuedNotRunInline) {
  QtDispatcher d;
  bool ran = false;
  d.Defer([&] { ran = true; });
  EXPECT_FALSE(ran);
  ASSERT_TRUE(SpinUntil([&] { return ran; }));
}

TEST(QtDispatcher, TimerRunsWhileEnabledAndStopsWhenSwitchedOff) {
  QtDispatcher d;
  int fired = 0;
  auto timer = d.CreateTimer(5, [&] { ++fired; });
  EXPECT_FALSE(timer->Enabled());
  timer->SetEnabled(true);
  EXPECT_TRUE(timer->Enabled());
  ASSERT_TRUE(SpinUntil([&] { return fired >= 2; }));
  timer->SetEnabled(false);
  EXPECT_FALSE(timer->Enabled());
  const int at_stop = fired;
  QApplication::processEvents();
  QTimer pause;
  pause.setSingleShot(true);
  pause.start(30);
  SpinUntil([&] { return !pause.isActive(); });
  EXPECT_EQ(fired, at_stop);
}

// A wait that lets events run sleeps until one comes: a task posted from another thread ends
// it long before its time, and with nothing to do it still ends.
TEST(QtDispatcher, WaitForEventsWakesForAPostAndEndsWithoutOne) {
  QtDispatcher d;
  QApplication::processEvents();
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    d.Post([&] { ran = true; });
  });
  const auto start = std::chrono::steady_clock::now();
  while (!ran && std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
    d.WaitForEvents(60000);
  worker.join();
  EXPECT_TRUE(ran);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // Nothing comes: the wait ends by itself.
  d.WaitForEvents(20);
}

}  // namespace
}  // namespace qm::test
