// Closing, exiting, the end of the system session and power events, on the whole program
// with a scripted client: what keeps running, what stops, and in which order.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/harness.h"

namespace qm::test {
namespace {

using platform::MsgResult;

// A session whose client runs until it is stopped, up to its stable point.
void RunStableSession(Harness& h) {
  // An empty script adds no behaviour of its own, so the client stays up until something stops it.
  // The script must be queued before Connect, whose session launches it.
  h.launcher.Add(FakeScript{});
  h.Connect();
  // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on and
  // its own checks fail as well.
  ASSERT_TRUE(h.RunUntil([&] { return h.Logged("Connection is stable"); }));
  ASSERT_TRUE(h.form.session().ClientRunning());
}

// Checks that a No undoes the whole exit request, first on the state right after the answer and
// then through the next use of the close box.
TEST(Exit, DeclinedConfirmationLeavesEverythingRunningAndTheNextCloseHides) {
  Harness h;
  h["ConfirmClose"].SetChecked(true);
  RunStableSession(h);
  // The hiding checked at the end proves something only if the window is visible first, so it is
  // shown here when it starts hidden.
  if (!h["Form1"].Visible()) h.form.Show1Click();
  ASSERT_TRUE(h["Form1"].Visible());
  bool ended = false;
  h.form.SetOnClosed([&] { ended = true; });
  // The box is answered inside Exit1Click, so the answer has to be queued before the call.
  h.desktop.box_answers.push_back(MsgResult::No);

  h.form.Exit1Click();
  ASSERT_EQ(h.desktop.boxes.size(), 1u);
  EXPECT_EQ(h.desktop.boxes[0].text, "Close Quillmarsh?");
  EXPECT_EQ(h.desktop.boxes[0].icon, platform::MsgIcon::Confirmation);
  EXPECT_EQ(h.desktop.boxes[0].buttons, platform::MsgButtons::YesNo);
  EXPECT_FALSE(ended);
  EXPECT_FALSE(h.form.Closed());
  // The No must leave neither flag set. With both set, as after a session end, FormCloseQuery
  // returns true and lets the window close instead of hiding it.
  EXPECT_FALSE(h.form.state().CloseRequested);
  EXPECT_FALSE(h.form.state().ShuttingDown);
  EXPECT_TRUE(h["Form1"].Visible());
  EXPECT_FALSE(h.form.session().StopRequested);
  EXPECT_TRUE(h.form.session().ClientRunning());
  EXPECT_TRUE(h.form.connection().WorkerExists());
  EXPECT_FALSE(h.Logged("Manually terminated"));

  // The close box now only hides the window, without asking.
  EXPECT_FALSE(h.form.FormCloseQuery());
  // Still 1, the box from Exit1Click: hiding asks nothing although ConfirmClose is ticked.
  EXPECT_EQ(h.desktop.boxes.size(), 1u);
  EXPECT_FALSE(h["Form1"].Visible());
  EXPECT_EQ(h["Show1"].Caption(), "Show");
  EXPECT_FALSE(h.form.Closed());
  EXPECT_TRUE(h.form.session().ClientRunning());
}

// Runs the same exit with and without the question. No events are pumped after Exit1Click, so
// whatever the checks find was finished inside that call.
TEST(Exit, DuringASessionStopsTheClientAndReturnsOnlyAfterTheWorkerFinished) {
  struct Case {
    bool confirm;
    size_t boxes;
  };
  for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
    SCOPED_TRACE(c.confirm ? "Prompt on Exit ticked, answered Yes" : "Prompt on Exit clear");
    Harness h;
    h["ConfirmClose"].SetChecked(c.confirm);
    RunStableSession(h);
    // Taken before the exit, so that the client's state and exit code can still be read once the
    // session is over.
    auto client = h.launcher.Last();
    // A counter rather than a flag, so that a callback run twice would show.
    int ended = 0;
    h.form.SetOnClosed([&] { ++ended; });
    // Queued in both cases. With the option clear no box opens and the answer stays unused, which
    // the expected count of 0 confirms.
    h.desktop.box_answers.push_back(MsgResult::Yes);

    h.form.Exit1Click();
    EXPECT_EQ(h.desktop.boxes.size(), c.boxes);
    // Everything has stopped by the time the exit returns.
    EXPECT_FALSE(h.form.connection().WorkerExists());
    EXPECT_FALSE(client->IsRunning());
    EXPECT_EQ(client->ExitCode(), 0u);
    const int terminated = h.IndexOf("Manually terminated");
    // Stops here if the line is missing, because the comparison with "Done" below means something
    // only for a real position.
    ASSERT_GE(terminated, 0);
    EXPECT_GT(h.IndexOf("Done"), terminated);
    EXPECT_EQ(h.Texts().back(), "Done");
    EXPECT_TRUE(h.form.Closed());
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(h.form.state().ShuttingDown);
    EXPECT_TRUE(h.form.state().CloseRequested);
    EXPECT_FALSE(h["Form1"].Visible());
  }
}

// No answer is queued, and the empty box list shows that none was needed. The handler does the
// closing itself: worker, log and window are already finished when it returns, and FormCloseQuery
// then agrees at once.
TEST(SessionEnd, ClosesWithoutTheQuestionEvenWithPromptOnExit) {
  Harness h;
  h["ConfirmClose"].SetChecked(true);
  RunStableSession(h);
  h.form.SessionEndHandler(true);
  EXPECT_TRUE(h.form.state().CloseRequested);
  EXPECT_TRUE(h.form.state().ShuttingDown);
  EXPECT_TRUE(h.form.FormCloseQuery());
  EXPECT_TRUE(h.desktop.boxes.empty());
  EXPECT_FALSE(h.form.connection().WorkerExists());
  EXPECT_TRUE(h.Logged("Manually terminated"));
  EXPECT_EQ(h.Texts().back(), "Done");
  EXPECT_TRUE(h.form.Closed());
}

// Flags that stay clear are only half of the check. The close box must also keep its everyday
// meaning, so FormCloseQuery still returns false and hides the window while the client runs on.
TEST(SessionEnd, AMessageThatTheSessionGoesOnChangesNothing) {
  Harness h;
  RunStableSession(h);
  if (!h["Form1"].Visible()) h.form.Show1Click();
  ASSERT_TRUE(h["Form1"].Visible());
  h.form.SessionEndHandler(false);
  EXPECT_FALSE(h.form.state().CloseRequested);
  EXPECT_FALSE(h.form.state().ShuttingDown);
  EXPECT_FALSE(h.form.FormCloseQuery());
  EXPECT_FALSE(h["Form1"].Visible());
  EXPECT_TRUE(h.form.session().ClientRunning());
}

// The Windows event codes and the logind entry point the platform layer maps to them.
struct PowerEvent {
  const char* name;
  // The result is the answer to the event: 1 grants a suspension, and an empty optional means
  // there is nothing to answer.
  std::function<std::optional<int>(ui::TForm1&)> send;
};

std::vector<PowerEvent> SuspendEvents() {
  // Captures n by value because the returned function is called long after this helper has ended.
  auto code = [](int n) { return [n](ui::TForm1& f) { return f.PowerEventHandler(n); }; };
  return {{"code 0", code(0)}, {"code 1", code(1)}, {"PrepareForSleep(true)", [](ui::TForm1& f) {
                                                       return f.PrepareForSleep(true);
                                                     }}};
}

std::vector<PowerEvent> ResumeEvents() {
  auto code = [](int n) { return [n](ui::TForm1& f) { return f.PowerEventHandler(n); }; };
  return {{"code 6", code(6)},
          {"code 7", code(7)},
          {"code 8", code(8)},
          {"PrepareForSleep(false)", [](ui::TForm1& f) { return f.PrepareForSleep(false); }}};
}

// The stop has to happen inside the handler, before the suspension is granted. That is why the
// client's state is checked right after the call, without pumping events.
TEST(PowerEvents, ASuspendQueryLogsAndStopsTheSessionAndGrantsTheSuspension) {
  for (const PowerEvent& e : SuspendEvents()) {
    SCOPED_TRACE(e.name);
    Harness h;
    RunStableSession(h);
    auto client = h.launcher.Last();
    EXPECT_EQ(e.send(h.form), std::optional<int>(1));
    const int entering = h.IndexOf("Entering hibernate/standby");
    ASSERT_GE(entering, 0);
    // The two lines are neighbours: the reason is logged first and the stop follows with nothing
    // in between.
    EXPECT_EQ(h.IndexOf("Manually terminated"), entering + 1);
    EXPECT_TRUE(h.form.session().StopRequested);
    EXPECT_FALSE(client->IsRunning());
    EXPECT_EQ(client->ExitCode(), 0u);
    // Unlike an exit, the handler may return while the worker is still finishing, so the wait has
    // to come before the last line is compared.
    ASSERT_TRUE(h.WaitSessionEnd());
    EXPECT_EQ(h.Texts().back(), "Done");
    EXPECT_EQ(h.launcher.Launches(), 1);  // stopped, not restarted
  }
}

// With no worker there is no "Done" either: the log holds exactly the two lines, and the answer is
// still 1.
TEST(PowerEvents, ASuspendQueryWithoutASessionStillDisconnects) {
  Harness h;
  EXPECT_EQ(h.form.PowerEventHandler(0), std::optional<int>(1));
  EXPECT_EQ(h.Texts(),
            (std::vector<std::string>{"Entering hibernate/standby", "Manually terminated"}));
  EXPECT_EQ(h["Connect"].Caption(), "Connect");
}

// Combines both settings of the option with each resume event, eight runs in all, each on a fresh
// harness.
TEST(PowerEvents, AResumeLogsAndReconnectsOnlyWithConnectOnStartup) {
  for (bool connect_on_startup : {true, false}) {
    for (const PowerEvent& e : ResumeEvents()) {
      SCOPED_TRACE(std::string(e.name) + (connect_on_startup ? ", Connect on Startup ticked"
                                                             : ", Connect on Startup clear"));
      Harness h;
      h["ConnectOnStartup"].SetChecked(connect_on_startup);
      // Added in both cases, so that a missing launch with the option clear comes from the option
      // and not from a missing client.
      h.launcher.Add(FakeScript{});
      EXPECT_EQ(e.send(h.form), std::nullopt);
      EXPECT_EQ(h.Texts().at(0), "Returned from hibernate/standby ");
      // The worker is there as soon as the handler returns, but the launch happens later, which is
      // why the ticked case waits for it.
      EXPECT_EQ(h.form.connection().WorkerExists(), connect_on_startup);
      if (connect_on_startup) {
        EXPECT_TRUE(h.RunUntil([&] { return h.launcher.Launches() == 1; }));
      } else {
        // Gives a start that was wrongly queued the chance to run before the launches are counted.
        h.dispatcher.ProcessEvents();
        EXPECT_EQ(h.launcher.Launches(), 0);
      }
    }
  }
}

TEST(PowerEvents, AResumeDuringASessionStartsNoSecondOne) {
  Harness h;
  // Without this tick a resume would not connect anyway, and the test would prove nothing about
  // the running session.
  h["ConnectOnStartup"].SetChecked(true);
  RunStableSession(h);
  EXPECT_EQ(h.form.PowerEventHandler(7), std::nullopt);
  EXPECT_TRUE(h.Logged("Returned from hibernate/standby "));
  EXPECT_TRUE(h.form.session().ClientRunning());
  h.dispatcher.ProcessEvents();
  EXPECT_EQ(h.launcher.Launches(), 1);
}

TEST(PowerEvents, OtherCodesDoNothing) {
  // Covers the neighbours of the handled codes 0, 1, 6, 7 and 8, and some values further away.
  for (int code : {-1, 2, 3, 4, 5, 9, 10, 18, 0x8013}) {
    SCOPED_TRACE("code " + std::to_string(code));
    Harness h;
    // With the option ticked and a session running, a code mistaken for a suspension would stop
    // the client, and one mistaken for a resume would add a log line.
    h["ConnectOnStartup"].SetChecked(true);
    RunStableSession(h);
    const size_t lines = h.Lines().size();
    EXPECT_EQ(h.form.PowerEventHandler(code), std::nullopt);
    EXPECT_EQ(h.Lines().size(), lines);
    EXPECT_TRUE(h.form.session().ClientRunning());
    EXPECT_FALSE(h.form.session().StopRequested);
  }
}

}  // namespace
}  // namespace qm::test
