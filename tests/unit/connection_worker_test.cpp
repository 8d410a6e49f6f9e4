// The connection worker against a scripted client and a fake clock: the one-second polls,
// the stability rule, the retry decision and its delay, and how sessions end.
#include "connection/connection_worker.h"

#include <gtest/gtest.h>

#include <atomic>

#include "connection/output_interpreter.h"
#include "support/harness.h"

namespace qm::test {
namespace {

FakeScript RunsSilently() {
  return FakeScript{};
}
FakeScript ExitsAt(int poll, uint32_t code) {
  FakeScript s;
  s.exit_at_poll = poll;
  s.exit_code = code;
  return s;
}

TEST(ConnectionWorker, BecomesStableAtTheTenthPollAndOnlyOnce) {
  Harness h;
  FakeScript s;
  // Ordinary output every poll does not hold stability back.
  for (int p = 1; p <= 30; ++p) s.output_at_poll[p] = "line " + std::to_string(p) + "\n";
  h.launcher.Add(s);
  h.Connect();
  ASSERT_TRUE(h.RunUntil([&] { return h.Logged("Connection is stable"); }));
  EXPECT_EQ(h.launcher.Last()->Polls(), 10);
  EXPECT_EQ(h["TrayIcon1"].Tag(), 3);
  EXPECT_EQ(h["TrayIcon1"].Hint(), "Connected to usr@srv");
  ASSERT_TRUE(h.RunUntil([&] { return h.launcher.Last()->Polls() >= 25; }));
  EXPECT_EQ(h.Count("Connection is stable"), 1);
  EXPECT_EQ(h["Connect"].Caption(), "Disco&nnect");
  EXPECT_EQ(h["Connect1"].Caption(), "Disco&nnect");
}

TEST(ConnectionWorker, NeverStableWhileTheLastAnswerGoesUnanswered) {
  Harness h;
  FakeScript s;
  s.output_at_poll[1] = "usr@srv's password: ";
  h.launcher.Add(s);
  h.Connect();
  ASSERT_TRUE(h.RunUntil([&] { return h.launcher.Last() && h.launcher.Last()->Polls() >= 40; }));
  EXPECT_TRUE(h.Logged("Sending password"));
  EXPECT_FALSE(h.Logged("Connection is stable"));
}

TEST(ConnectionWorker, StableCountsFromTheLastCredentialAnswer) {
  Harness h;
  FakeScript s;
  s.output_at_poll[1] = "usr@srv's password: ";
  s.output_at_poll[4] = "Access granted\n";  // the next batch clears the credential flag
  h.launcher.Add(s);
  h.Connect();
  ASSERT_TRUE(h.RunUntil([&] { return h.Logged("Connection is stable"); }));
  EXPECT_EQ(h.launcher.Last()->Polls(), 13);
}

TEST(ConnectionWorker, CleanExitEndsTheSessionEvenWithReconnectOn) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  h.launcher.Add(ExitsAt(3, 0));
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.launcher.Launches(), 1);
  EXPECT_TRUE(h.Logged("Disconnected"));
  EXPECT_TRUE(h.Logged("Done"));
  EXPECT_FALSE(h.LoggedContaining("FATAL ERROR"));
  EXPECT_FALSE(h.LoggedContaining("Reconnecting"));
  EXPECT_EQ(h.form.session().Outcome, connection::SessionOutcome::CleanExit);
  EXPECT_EQ(h["Connect"].Caption(), "Co&nnect");
  EXPECT_EQ(h["TrayIcon1"].Tag(), 1);
  EXPECT_EQ(h["TrayIcon1"].Hint(), "Disconnected");
}

// A key session whose server asks for a password ends for good, and says why to a service
// manager: the stop ends the client cleanly, which must not read as a clean session end.
TEST(ConnectionWorker, AQuestionTheProfileCannotAnswerEndsTheSessionAsNeedingItsUser) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  h["RetryForever"].SetChecked(true);
  h["UseKeyfile"].SetChecked(true);
  h["DecPass"].SetText("Phrase-1");
  FakeScript s;
  s.output_at_poll[1] = "Further authentication required\r\nusr@srv's password: ";
  h.launcher.Add(s);
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.launcher.Launches(), 1);
  EXPECT_TRUE(h.Logged(connection::kPasswordNotHeldLine));
  EXPECT_FALSE(h.LoggedContaining("Reconnecting"));
  EXPECT_TRUE(h.launcher.Last()->Answers().empty());
  EXPECT_EQ(h.form.session().Outcome, connection::SessionOutcome::NeedsUser);
}

TEST(ConnectionWorker, FailureWithoutReconnectReportsTheUnexpectedEnd) {
  Harness h;
  h.launcher.Add(ExitsAt(2, 1));
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.launcher.Launches(), 1);
  EXPECT_TRUE(h.Logged("FATAL ERROR: SSH connection was terminated unexpectedly"));
  ASSERT_EQ(h.desktop.balloons.size(), 1u);
  EXPECT_EQ(h.desktop.balloons[0].first, "Quillmarsh - Error");
  EXPECT_EQ(h.form.session().Outcome, connection::SessionOutcome::Failure);
}

TEST(ConnectionWorker, SixReconnectionsThenTheSeventhFailureEndsTheSession) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  h.launcher.Add(ExitsAt(1, 1));
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.launcher.Launches(), 7);
  for (int n = 1; n <= 6; ++n)
    EXPECT_TRUE(h.Logged("Reconnecting in 10 second(s), attempt: " + std::to_string(n) + " of 6"))
        << n;
  EXPECT_FALSE(h.LoggedContaining("attempt: 7"));
  EXPECT_FALSE(h.LoggedContaining("FATAL ERROR"));  // the limit ends it without a message
  EXPECT_TRUE(h.Logged("Done"));
  EXPECT_EQ(h.form.session().Outcome, connection::SessionOutcome::Failure);
}

TEST(ConnectionWorker, RetryDelayWaitsTheGivenSecondsInSlices) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  h["RetryDelay"].SetText("3");
  h.launcher.Add(ExitsAt(1, 1));
  h.launcher.Add(ExitsAt(1, 0));
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.launcher.Launches(), 2);
  EXPECT_TRUE(h.Logged("Reconnecting in 3 second(s), attempt: 1 of 6"));
  // Two polls of 1000 ms, and a delay that ends in the first 250 ms slice after 3000 ms.
  EXPECT_GE(h.clock.TickMs() - 1000, 2000u + 3000u);
  EXPECT_LE(h.clock.TickMs() - 1000, 2000u + 3000u + 500u);
}

TEST(ConnectionWorker, RetryDelayThatIsNoNumberMeansNoDelay) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  h["RetryDelay"].SetText("soon");
  h.launcher.Add(ExitsAt(1, 1));
  h.launcher.Add(ExitsAt(1, 0));
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.launcher.Launches(), 2);
  EXPECT_EQ(h.clock.TickMs() - 1000, 2000u);
}

TEST(ConnectionWorker, RetryForeverHasNoAttemptCountAndNoLimit) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  h["RetryForever"].SetChecked(true);
  h["RetryDelay"].SetText("0");
  h.launcher.Add(ExitsAt(1, 255));
  h.Connect();
  ASSERT_TRUE(h.RunUntil([&] { return h.launcher.Launches() >= 12; }));
  EXPECT_TRUE(h.Logged("Reconnecting in 0 second(s)"));
  EXPECT_FALSE(h.LoggedContaining("attempt"));
  h.form.connection().DoDisconnect();
  ASSERT_TRUE(h.WaitSessionEnd());
}

TEST(ConnectionWorker, DisconnectDuringTheRetryDelayEndsItWithinOneSlice) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  h["RetryDelay"].SetText("3600");
  h.launcher.Add(ExitsAt(1, 1));
  auto timer = h.dispatcher.CreateTimer(1000, [&] { h.form.connection().DoDisconnect(); });
  h["StatusMemo"].Subscribe([&](platform::Control& memo, platform::Change) {
    if (!memo.Lines().empty() && memo.Lines().back().find("Reconnecting in") != std::string::npos)
      timer->SetEnabled(true);
  });
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  timer->SetEnabled(false);
  EXPECT_EQ(h.launcher.Launches(), 1);
  int manual = h.IndexOf("Manually terminated");
  ASSERT_GE(manual, 0);
  EXPECT_EQ(h.IndexOf("Done"), manual + 1);
  // One poll, then the timer's second and at most one more slice of the delay.
  EXPECT_LE(h.clock.TickMs() - 1000, 1000u + 1000u + 250u + 250u);
}

TEST(ConnectionWorker, DisconnectWhileTheClientRunsSkipsTheRetryDecision) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  FakeScript s;
  s.output_at_poll[2] = "hello\n";
  h.launcher.Add(s);
  h.Connect();
  ASSERT_TRUE(h.RunUntil([&] { return h.Logged("plink.exe: hello"); }));
  h.form.connection().DoDisconnect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.launcher.Last()->ExitCode(), 0u);
  EXPECT_TRUE(h.Logged("Manually terminated"));
  EXPECT_FALSE(h.Logged("Disconnected"));  // no Ended step after a manual stop
  EXPECT_FALSE(h.LoggedContaining("Reconnecting"));
  EXPECT_TRUE(h.Logged("Done"));
  EXPECT_EQ(h["TrayIcon1"].Hint(), "Disconnected");
  EXPECT_EQ(h["Connect"].Caption(), "Co&nnect");
}

TEST(ConnectionWorker, FailedLaunchEndsTheSessionAtOnceWhateverTheRetrySettings) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  h["RetryForever"].SetChecked(true);
  h.launcher.FailLaunches(platform::LaunchStatus::LaunchFailed);
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.launcher.Launches(), 1);
  EXPECT_TRUE(h.Logged("FATAL ERROR: Error launching executable"));
  EXPECT_EQ(h.desktop.balloons.size(), 1u);
  EXPECT_EQ(h.desktop.raised, 1);
  EXPECT_TRUE(h.Logged("Done"));
  EXPECT_EQ(h.form.session().Outcome, connection::SessionOutcome::Failure);
}

TEST(ConnectionWorker, OutputLeftWhenTheClientEndsIsReadBeforeDisconnected) {
  Harness h;
  FakeScript s;
  s.output_at_poll[3] = "FATAL ERROR: Remote side unexpectedly closed network connection\n";
  s.exit_at_poll = 3;
  s.exit_code = 1;
  h.launcher.Add(s);
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  int fatal =
      h.IndexOf("plink.exe: FATAL ERROR: Remote side unexpectedly closed network connection");
  ASSERT_GE(fatal, 0);
  EXPECT_LT(fatal, h.IndexOf("Disconnected"));
}

// The client's unfinished last words, and a question it waits on that the program does not
// answer, reach the log: the first before "Disconnected", the second within two polls.
TEST(ConnectionWorker, UnfinishedOutputIsLoggedWhenTheClientRestsOrEnds) {
  Harness h;
  FakeScript s;
  s.output_at_poll[1] = "Using username \"usr\".\r\nContinue with connection? (y/n) ";
  s.output_at_poll[5] = "\nlast words";
  s.exit_at_poll = 5;
  s.exit_code = 1;
  h.launcher.Add(s);
  h.Connect();
  const std::string question = "plink.exe: Continue with connection? (y/n) ";
  ASSERT_TRUE(h.RunUntil([&] { return h.Logged(question); }));
  EXPECT_LE(h.launcher.Last()->Polls(), 3);
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.Count(question), 1);
  const int last = h.IndexOf("plink.exe: last words");
  ASSERT_GE(last, 0);
  EXPECT_EQ(last + 1, h.IndexOf("Disconnected"));
  EXPECT_TRUE(h.launcher.Last()->Answers().empty());
}

// What the link monitor appends to the caption during an attempt is gone when the next
// attempt starts, and the probe counters start again from 0 for it.
TEST(ConnectionWorker, EachAttemptStartsWithTheBaseCaptionAndFreshProbeCounters) {
  Harness h({"Work"});
  h["ReconnectOnFailure"].SetChecked(true);
  h["RetryDelay"].SetText("0");
  h.launcher.Add(ExitsAt(2, 1));
  FakeScript second = ExitsAt(3, 0);
  second.output_at_poll[1] = "second attempt\n";
  h.launcher.Add(second);
  auto& session = h.form.session();
  std::string caption_at_second_announce;
  int announces = 0;
  h["TrayIcon1"].Subscribe([&](platform::Control& tray, platform::Change what) {
    if (what == platform::Change::Hint && tray.Hint().find("Connecting to") != std::string::npos &&
        ++announces == 2)
      caption_at_second_announce = h["Form1"].Caption();
  });
  int32_t missed_in_second = -1, sequence_in_second = -1;
  h.form.log().SetLineObserver([&](const std::string& line) {
    if (line.find("plink.exe: Disconnected") != std::string::npos) return;
    if (line.find("] Disconnected") != std::string::npos && announces == 1) {
      // The first attempt ends as a monitored one would: decorated, with lost probes.
      h["Form1"].SetCaption("Quillmarsh - Profile: work (lost: 2)");
      session.MissedPings = 2;
      session.PingSequence = 7;
    }
    if (line.find("plink.exe: second attempt") != std::string::npos) {
      missed_in_second = session.MissedPings;
      sequence_in_second = session.PingSequence;
    }
  });
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.launcher.Launches(), 2);
  EXPECT_EQ(caption_at_second_announce, "Quillmarsh - Profile: work");
  EXPECT_EQ(missed_in_second, 0);
  // The new client's probes are numbered from a fresh random start, not on from the last one.
  EXPECT_NE(sequence_in_second, 7);
  EXPECT_GE(sequence_in_second, 0);
  EXPECT_EQ(h["Form1"].Caption(), "Quillmarsh - Profile: work");
  // The tray hint carries the profile.
  EXPECT_EQ(h["TrayIcon1"].Hint(), "(work) Disconnected");
}

TEST(ConnectionWorker, SecondConnectWhileAWorkerExistsDoesNothing) {
  Harness h;
  h.launcher.Add(RunsSilently());
  h.Connect();
  ASSERT_TRUE(h.RunUntil([&] { return h.launcher.Launches() == 1; }));
  h.form.connection().DoDisconnect();
  h.Connect();  // the worker still exists until it has finished
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.launcher.Launches(), 1);
}

// Output that comes between two polls is handed over when it comes, so a prompt is answered
// before the second ends; the stability count still moves once per full poll.
TEST(ConnectionWorker, APromptIsAnsweredWhenItComesNotAtTheNextPoll) {
  Harness h;
  FakeScript s;
  s.output_at_ms[300] = "usr@srv's password: ";
  h.launcher.Add(s);
  h.Connect();
  ASSERT_TRUE(h.RunUntil([&] { return h.Logged("Sending password"); }));
  auto client = h.launcher.Last();
  ASSERT_EQ(client->Answers().size(), 1u);
  EXPECT_EQ(client->Answers()[0], "Pw-123\n");
  EXPECT_LT(client->AnswerTimes()[0], 1000u);
  // Counted when the answer came: later polls may end before the test looks.
  EXPECT_EQ(client->PollsAtAnswers()[0], 0);
}

TEST(ConnectionWorker, OutputBetweenPollsLeavesTheStabilityCountToFullSeconds) {
  struct Case {
    const char* what;
    std::map<uint32_t, std::string> output_at_ms;
    int stable_at_poll;  // 0: never within 30 polls
  };
  std::map<uint32_t, std::string> every_quarter;
  for (uint32_t t = 250; t <= 30000; t += 250) every_quarter[t] = "line\n";
  every_quarter[100] = "Access granted\n";
  const Case cases[] = {
      {"a line every quarter second", every_quarter, 10},
      {"an answer, then output in the second poll",
       {{300, "usr@srv's password: "}, {1500, "Access granted\n"}},
       11},
      {"an answer and then silence", {{300, "usr@srv's password: "}}, 0},
      // plink's line after an answer comes within the same second: the answered poll
      // still counts as no stable second.
      {"an answer and a line right after it",
       {{300, "usr@srv's password: "}, {310, "\nAccess granted\n"}},
       11},
      // Each new password typed by the user, refused, until the last one.
      {"a refused password asked again every four seconds",
       {{300, "usr@srv's password: "},
        {310, "\n"},
        {4300, "Access denied\r\nusr@srv's password: "},
        {4310, "\n"},
        {8300, "Access denied\r\nusr@srv's password: "},
        {8310, "\n"},
        {12300, "Access denied\r\nusr@srv's password: "},
        {12310, "\n"},
        {16300, "Access denied\r\nusr@srv's password: "},
        {16310, "\nAccess granted\n"}},
       27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    FakeScript s;
    s.output_at_ms = c.output_at_ms;
    s.logs_in = false;
    h.launcher.Add(s);
    for (int i = 0; i < 4; ++i)
      h.desktop.prompt_answers.push_back({true, "Typed-" + std::to_string(i)});
    // Read while the worker waits for the line to be added: once it has been, the worker
    // goes on and its next wait moves the clock to the next output.
    std::atomic<uint32_t> stable_tick{0};
    std::atomic<int> stable_polls{0};
    h.form.log().SetLineObserver([&](const std::string& line) {
      if (line.find("Connection is stable") == std::string::npos || stable_tick != 0) return;
      stable_tick = h.clock.TickMs();
      stable_polls = h.launcher.Last()->Polls();
    });
    h.Connect();
    if (c.stable_at_poll > 0) {
      ASSERT_TRUE(h.RunUntil([&] { return h.Logged("Connection is stable"); }));
      EXPECT_EQ(stable_polls, c.stable_at_poll);
      EXPECT_EQ(stable_tick - h.launcher.LaunchTicks()[0],
                static_cast<uint32_t>(c.stable_at_poll) * 1000u);
    } else {
      ASSERT_TRUE(
          h.RunUntil([&] { return h.launcher.Last() && h.launcher.Last()->Polls() >= 30; }));
      EXPECT_FALSE(h.Logged("Connection is stable"));
    }
    EXPECT_GT(h.launcher.Last()->OutputWakes(), 0);
  }
}

TEST(ConnectionWorker, TheRetryDelayEndsOnTime) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  h["RetryDelay"].SetText("3");
  h.launcher.Add(ExitsAt(1, 1));
  h.launcher.Add(ExitsAt(1, 0));
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  auto launched = h.launcher.LaunchTicks();
  ASSERT_EQ(launched.size(), 2u);
  // One poll, then a delay that ends as soon as more than 3000 ms have passed.
  EXPECT_EQ(launched[1] - launched[0], 1000u + 3001u);
}

TEST(ConnectionWorker, TheNetworkComingBackEndsTheRetryDelay) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  h["RetryDelay"].SetText("30");
  h.launcher.Add(ExitsAt(1, 1));
  h.launcher.Add(RunsSilently());
  bool announced = false;
  h.form.log().SetLineObserver([&](const std::string& line) {
    // Told while the delay runs: the wait has begun by the time this task runs.
    if (line.find("Reconnecting in 30 second(s)") != std::string::npos)
      h.dispatcher.Post([&] { announced = h.network.Announce(); });
  });
  h.Connect();
  ASSERT_TRUE(h.RunUntil([&] { return h.launcher.Launches() == 2; }));
  EXPECT_TRUE(announced);
  const int retry = h.IndexOf("Reconnecting in 30 second(s), attempt: 1 of 6");
  const int back = h.IndexOf(connection::kNetworkBackLine);
  ASSERT_GE(retry, 0);
  EXPECT_EQ(back, retry + 1);
  EXPECT_EQ(h.Count(connection::kNetworkBackLine), 1);
  auto launched = h.launcher.LaunchTicks();
  EXPECT_LT(launched[1] - launched[0], 1000u + 30000u);
  // The new attempt is not watched: a stable tunnel is left alone.
  EXPECT_FALSE(h.network.Watching());
  ASSERT_TRUE(h.RunUntil([&] { return h.Logged("Connection is stable"); }));
  EXPECT_FALSE(h.network.Announce());
  ASSERT_TRUE(h.RunUntil([&] { return h.launcher.Last()->Polls() >= 15; }));
  EXPECT_EQ(h.launcher.Launches(), 2);
  EXPECT_EQ(h.Count(connection::kNetworkBackLine), 1);
  EXPECT_EQ(h.network.Subscriptions(), 1);
}

TEST(ConnectionWorker, ADelayThatRunsItsCourseSaysNothingOfTheNetwork) {
  Harness h;
  h["ReconnectOnFailure"].SetChecked(true);
  h["RetryDelay"].SetText("2");
  h.launcher.Add(ExitsAt(1, 1));
  h.launcher.Add(ExitsAt(1, 0));
  h.Connect();
  ASSERT_TRUE(h.WaitSessionEnd());
  EXPECT_EQ(h.network.Subscriptions(), 1);
  EXPECT_FALSE(h.network.Watching());
  EXPECT_FALSE(h.LoggedContaining("network"));
}

}  // namespace
}  // namespace qm::test
