// The status log: stamped lines in the Status tab's memo, trimmed by one line per call above
// BackScrollLines, copied to the optional log file, and fatal errors as tray balloons.
#include "app/status_log.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/controls.h"
#include "platform/text.h"
#include "settings/message_table.h"
#include "settings/state.h"
#include "support/fakes.h"
#include "ui/main_window.h"

namespace qm::app {
namespace {

using platform::LocalTime;

TEST(StatusStampTest, TwoDigitFieldsMonthBeforeDayNoYear) {
  struct Case {
    LocalTime t;
    const char* want;
  };
  const Case cases[] = {
      {{2026, 3, 2, 23, 59, 7}, "[23:59:07 03/02] "},
      {{2026, 1, 31, 9, 5, 3}, "[09:05:03 01/31] "},
      {{1999, 12, 1, 0, 0, 0}, "[00:00:00 12/01] "},
      {{2030, 10, 10, 10, 10, 10}, "[10:10:10 10/10] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(StatusStamp(c.t), c.want);
  }
}

class StatusLogTest : public ::testing::Test {
 protected:
  StatusLogTest() {
    ui::CreateMainWindowControls(controls_);
    messages_.SetBuiltIn();
  }

  const platform::LineList& Memo() { return controls_["StatusMemo"].Lines(); }
  static std::string Text(int i) { return "line " + std::to_string(i); }
  void AddLines(int from, int to) {
    for (int i = from; i < to; ++i) log_.AddStatusLine(Text(i));
  }

  test::TempDir dir_;
  platform::Controls controls_;
  settings::MessageTable messages_;
  settings::ProgramState state_;
  test::FakeClock clock_;
  test::ScriptedDesktop desktop_;
  StatusLog log_{controls_, messages_, state_, clock_, desktop_};
};

TEST_F(StatusLogTest, LineIsStampedWithTheCurrentLocalTime) {
  clock_.SetNow({2026, 3, 2, 23, 59, 7});
  log_.AddStatusLine("Connection is stable");
  clock_.SetNow({2026, 11, 30, 8, 4, 0});
  log_.AddStatusLine("Done");
  EXPECT_EQ(Memo(), (std::vector<std::string>{"[23:59:07 03/02] Connection is stable",
                                              "[08:04:00 11/30] Done"}));
}

TEST_F(StatusLogTest, KeepsAtMostBackScrollLinesPlusOne) {
  ASSERT_EQ(state_.BackScrollLines, 200);
  AddLines(0, 250);
  ASSERT_EQ(Memo().size(), 201u);
  for (size_t i = 0; i < Memo().size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Memo()[i], "[23:59:07 03/02] " + Text(49 + static_cast<int>(i)));
  }
}

TEST_F(StatusLogTest, ZeroBackScrollLinesKeepsOnlyTheNewestLine) {
  state_.BackScrollLines = 0;
  for (int i = 0; i < 5; ++i) {
    log_.AddStatusLine(Text(i));
    ASSERT_EQ(Memo().size(), 1u);
    EXPECT_EQ(Memo()[0], "[23:59:07 03/02] " + Text(i));
  }
}

TEST_F(StatusLogTest, LoweringTheLimitDoesNotShortenALongerLog) {
  state_.BackScrollLines = 200;
  AddLines(0, 150);
  state_.BackScrollLines = 100;
  AddLines(150, 160);
  // Each line still removes only the oldest one.
  ASSERT_EQ(Memo().size(), 150u);
  EXPECT_EQ(Memo().front(), "[23:59:07 03/02] " + Text(10));
  EXPECT_EQ(Memo().back(), "[23:59:07 03/02] " + Text(159));
}

// What a view sees of the status memo: every change as the model tells it, replayed on a
// copy of its own the way the window's view follows the memo.
struct MemoFollower {
  explicit MemoFollower(platform::Control& memo) : copy(memo.Lines().begin(), memo.Lines().end()) {
    memo.Subscribe([this](platform::Control& c, platform::Change what) {
      if (what == platform::Change::ScrollToEnd) {
        ++scrolls;
        return;
      }
      changes.push_back(what);
      switch (what) {
        case platform::Change::LineAdded:
          copy.push_back(c.Lines().back());
          break;
        case platform::Change::FirstLineDeleted:
          ASSERT_FALSE(copy.empty());
          copy.pop_front();
          break;
        case platform::Change::LinesCleared:
          copy.clear();
          break;
        case platform::Change::Text:
          copy.assign(c.Lines().begin(), c.Lines().end());
          break;
        default:
          break;
      }
    });
  }
  std::vector<std::string> Copy() const { return {copy.begin(), copy.end()}; }
  std::deque<std::string> copy;
  std::vector<platform::Change> changes;
  int scrolls = 0;  // requests to show the last line
};

TEST_F(StatusLogTest, EachLineIsToldAsAnAddAndADropOfTheOldestNeverAsTheWholeText) {
  using platform::Change;
  struct Case {
    const char* name;
    int limit;        // BackScrollLines while the first lines are added
    int first;        // lines added first
    int later_limit;  // BackScrollLines for the lines added then
    int later;        // lines added then
    size_t want_size;
    int want_drops;  // in the later lines
  };
  const Case cases[] = {
      {"default limit", 200, 0, 200, 250, 201, 49},
      {"limit 0 keeps the newest line", 0, 0, 0, 5, 1, 4},
      {"limit 1 keeps two", 1, 0, 1, 5, 2, 3},
      {"a negative limit keeps the newest line", -1, 0, -1, 4, 1, 3},
      {"lowered limit: one drop per line, no more", 200, 150, 100, 10, 150, 10},
      {"raised limit: no drop until the new length", 3, 10, 10, 8, 11, 1},
      {"limit 0 after a longer log", 5, 6, 0, 3, 6, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Controls controls;
    ui::CreateMainWindowControls(controls);
    settings::ProgramState state;
    StatusLog log{controls, messages_, state, clock_, desktop_};
    state.BackScrollLines = c.limit;
    for (int i = 0; i < c.first; ++i) log.AddStatusLine(Text(i));
    MemoFollower view(controls["StatusMemo"]);
    state.BackScrollLines = c.later_limit;
    int drops = 0;
    for (int i = c.first; i < c.first + c.later; ++i) {
      view.changes.clear();
      view.scrolls = 0;
      log.AddStatusLine(Text(i));
      // Each line asks the views to show it.
      EXPECT_EQ(view.scrolls, 1);
      // One step or two: the oldest line out (at most one), then the new line in.
      ASSERT_FALSE(view.changes.empty());
      EXPECT_EQ(view.changes.back(), Change::LineAdded);
      if (view.changes.size() == 2) {
        EXPECT_EQ(view.changes.front(), Change::FirstLineDeleted);
        ++drops;
      } else {
        EXPECT_EQ(view.changes.size(), 1u);
      }
      ASSERT_EQ(view.Copy(), controls["StatusMemo"].Lines()) << "after line " << i;
    }
    EXPECT_EQ(drops, c.want_drops);
    EXPECT_EQ(controls["StatusMemo"].Lines().size(), c.want_size);
    EXPECT_EQ(controls["StatusMemo"].Lines().back(),
              "[23:59:07 03/02] " + Text(c.first + c.later - 1));
  }
}

TEST_F(StatusLogTest, TheSessionStartEmptiesTheLogInOneStep) {
  AddLines(0, 5);
  MemoFollower view(controls_["StatusMemo"]);
  controls_["StatusMemo"].ClearLines();
  EXPECT_EQ(view.changes, std::vector<platform::Change>{platform::Change::LinesCleared});
  EXPECT_TRUE(Memo().empty());
  // An empty log emptied again: nothing to tell.
  controls_["StatusMemo"].ClearLines();
  EXPECT_EQ(view.changes.size(), 1u);
  log_.AddStatusLine("Launching");
  EXPECT_EQ(view.Copy(), Memo());
}

// Dropping the oldest line leaves every other line where it is: at the length limit a line
// costs the same whatever the limit.
TEST_F(StatusLogTest, DroppingTheOldestLineMovesNoOtherLine) {
  state_.BackScrollLines = 1000;
  AddLines(0, 1001);
  std::vector<const std::string*> before;
  for (const std::string& line : Memo()) before.push_back(&line);
  log_.AddStatusLine(Text(1001));
  ASSERT_EQ(Memo().size(), 1001u);
  for (size_t i = 0; i + 1 < before.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(&Memo()[i], before[i + 1]);
  }
}

TEST_F(StatusLogTest, LogFileGetsEveryLineWithCrLfAlsoThoseTheMemoDropped) {
  state_.BackScrollLines = 3;
  state_.LogFileName = dir_.path() + "session.log";
  AddLines(0, 10);
  std::string want;
  for (int i = 0; i < 10; ++i) want += "[23:59:07 03/02] " + Text(i) + "\r\n";
  EXPECT_EQ(dir_.Read("session.log"), want);
  // The memo's lines are the newest lines of the file, stamps and all.
  const auto file_lines = platform::SplitLines(want);
  ASSERT_EQ(Memo().size(), 4u);
  EXPECT_TRUE(std::equal(Memo().begin(), Memo().end(), file_lines.end() - 4));
}

TEST_F(StatusLogTest, ExistingLogFileIsAppendedTo) {
  dir_.Write("session.log", "earlier\r\n");
  state_.LogFileName = dir_.path() + "session.log";
  log_.AddStatusLine("Launching");
  EXPECT_EQ(dir_.Read("session.log"), "earlier\r\n[23:59:07 03/02] Launching\r\n");
}

TEST_F(StatusLogTest, EmptyLogFileNameWritesNothing) {
  ASSERT_TRUE(state_.LogFileName.empty());
  AddLines(0, 3);
  // No attempt at a file, so no failure to report either: the memo holds just the lines.
  EXPECT_EQ(Memo(),
            (std::vector<std::string>{"[23:59:07 03/02] " + Text(0), "[23:59:07 03/02] " + Text(1),
                                      "[23:59:07 03/02] " + Text(2)}));
}

TEST_F(StatusLogTest, UnwritableLogFileIsReportedOnceAndLinesStillReachTheMemo) {
  // A directory that does not exist cannot take the file, whoever runs the test.
  state_.LogFileName = dir_.path() + "no-such-dir/session.log";
  AddLines(0, 4);
  ASSERT_EQ(Memo().size(), 5u);
  EXPECT_EQ(Memo()[0], "[23:59:07 03/02] " + Text(0));
  int reports = 0;
  for (const auto& line : Memo())
    if (platform::Contains(line, state_.LogFileName)) ++reports;
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(platform::Contains(Memo()[1], "session.log"));
  EXPECT_EQ(Memo()[4], "[23:59:07 03/02] " + Text(3));
  EXPECT_TRUE(desktop_.boxes.empty());
  EXPECT_TRUE(desktop_.balloons.empty());
}

TEST_F(StatusLogTest, LinesAreOfferedToTheObserverAsAdded) {
  std::vector<std::string> seen;
  log_.SetLineObserver([&seen](const std::string& line) { seen.push_back(line); });
  log_.AddStatusLine("Done");
  EXPECT_EQ(seen, (std::vector<std::string>{"[23:59:07 03/02] Done"}));
}

TEST_F(StatusLogTest, NotificationIsABalloonTitledWithEntryZero) {
  log_.ShowNotification("plink.exe: FATAL ERROR: Network error: Connection refused");
  ASSERT_EQ(desktop_.balloons.size(), 1u);
  EXPECT_EQ(desktop_.balloons[0].first, "Quillmarsh - Error");
  EXPECT_EQ(desktop_.balloons[0].second,
            "plink.exe: FATAL ERROR: Network error: Connection refused");
  EXPECT_TRUE(desktop_.boxes.empty());

  ASSERT_TRUE(messages_.Set(0, "Fehler"));
  log_.ShowNotification("x");
  ASSERT_EQ(desktop_.balloons.size(), 2u);
  EXPECT_EQ(desktop_.balloons[1].first, "Quillmarsh - Fehler");
}

TEST_F(StatusLogTest, DisabledNotificationsShowNothing) {
  controls_["Notifications"].SetChecked(true);
  for (bool balloons : {true, false}) {
    SCOPED_TRACE(balloons);
    desktop_.balloons_supported = balloons;
    log_.ShowNotification("plink.exe: FATAL ERROR: x");
  }
  EXPECT_TRUE(desktop_.balloons.empty());
  EXPECT_TRUE(desktop_.boxes.empty());
}

TEST_F(StatusLogTest, WithoutBalloonsAnErrorBoxIsShown) {
  desktop_.balloons_supported = false;
  log_.ShowNotification("plink.exe: FATAL ERROR: x");
  EXPECT_TRUE(desktop_.balloons.empty());
  ASSERT_EQ(desktop_.boxes.size(), 1u);
  EXPECT_EQ(desktop_.boxes[0].text, "Quillmarsh - plink.exe: FATAL ERROR: x");
  EXPECT_EQ(desktop_.boxes[0].icon, platform::MsgIcon::Error);
  EXPECT_EQ(desktop_.boxes[0].buttons, platform::MsgButtons::Ok);
}

// Whatever a line holds, the memo, the log file, the observer (the headless program's
// stdout) and the balloon get no control character from it.
TEST_F(StatusLogTest, ControlCharactersReachNeitherTheLogNorTheBalloon) {
  state_.LogFileName = dir_.path() + "session.log";
  std::vector<std::string> seen;
  log_.SetLineObserver([&](const std::string& l) { seen.push_back(l); });
  log_.AddStatusLine(
      "plink.exe: \x1b]0;owned\x07\xC2\x9B"
      "2J\tend");
  const std::string r = "\xEF\xBF\xBD";
  const std::string want = "[23:59:07 03/02] plink.exe: " + r + "]0;owned" + r + r + "2J\tend";
  EXPECT_EQ(Memo().back(), want);
  EXPECT_EQ(dir_.Read("session.log"), want + "\r\n");
  EXPECT_EQ(seen, std::vector<std::string>{want});
  log_.ShowNotification("plink.exe: FATAL ERROR: \x1b[5m");
  desktop_.balloons_supported = false;
  log_.ShowNotification("plink.exe: FATAL ERROR: \x1b[5m");
  ASSERT_EQ(desktop_.balloons.size(), 1u);
  EXPECT_EQ(desktop_.balloons[0].second, "plink.exe: FATAL ERROR: \xEF\xBF\xBD[5m");
  ASSERT_EQ(desktop_.boxes.size(), 1u);
  EXPECT_EQ(desktop_.boxes[0].text, "Quillmarsh - plink.exe: FATAL ERROR: \xEF\xBF\xBD[5m");
}

// A translated text's "|" (the language loader makes it CR LF) is a line break of the
// program's own: it reaches the memo, the log file, the observer and the balloon as one, while a
// lone CR or LF and every other control character are still replaced.
TEST_F(StatusLogTest, ATranslatedLineBreakIsKeptAsALineBreak) {
  state_.LogFileName = dir_.path() + "session.log";
  std::vector<std::string> seen;
  log_.SetLineObserver([&](const std::string& l) { seen.push_back(l); });
  messages_.Set(22, "Stable now\r\nreally");
  log_.AddStatusLine(messages_[22]);
  const std::string want = "[23:59:07 03/02] Stable now\nreally";
  EXPECT_EQ(Memo().back(), want);
  EXPECT_EQ(Memo().size(), 1u);  // one status line, shown on two
  EXPECT_EQ(dir_.Read("session.log"), "[23:59:07 03/02] Stable now\r\nreally\r\n");
  EXPECT_EQ(seen, std::vector<std::string>{want});
  log_.ShowNotification(messages_[22]);
  ASSERT_EQ(desktop_.balloons.size(), 1u);
  EXPECT_EQ(desktop_.balloons[0].second, "Stable now\nreally");
  const std::string r = "\xEF\xBF\xBD";
  log_.AddStatusLine("a\rb\nc\r\n\x1b[2Jd");
  EXPECT_EQ(Memo().back(), "[23:59:07 03/02] a" + r + "b" + r + "c\n" + r + "[2Jd");
}

}  // namespace
}  // namespace qm::app
