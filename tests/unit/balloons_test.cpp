// Balloons in a burst keep every cause in view.
#include "ui/balloons.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::test {
namespace {

// Each case feeds one BalloonBurst a series of single lines and compares the whole body it builds
// up, and whether that body replaces the balloon before it.
TEST(BalloonBurst, AReplacementCarriesEveryLineOfTheBalloonItReplaces) {
  struct Shown {
    const char* text;
    // The time is passed in, so pauses need no waiting; within a case it must not run backwards.
    int64_t at_ms;
    std::string want_body;
    bool want_replaces;
  };
  struct Case {
    const char* name;
    std::vector<Shown> balloons;
  };
  const std::string refused = "plink.exe: FATAL ERROR: Network error: Connection refused";
  const std::string ended = "plink.exe: FATAL ERROR: SSH connection was terminated unexpectedly";
  const Case cases[] = {
      {"one balloon", {{refused.c_str(), 0, refused, false}}},
      {"the end right after the cause",
       {{refused.c_str(), 0, refused, false}, {ended.c_str(), 300, refused + "\n" + ended, true}}},
      {"a third line keeps the first cause and the second",
       {{refused.c_str(), 0, refused, false},
        {ended.c_str(), 300, refused + "\n" + ended, true},
        {"third", 600, refused + "\n" + ended + "\nthird", true}}},
      // An earlier failure's end, then a refused reconnection, then its end again: the
      // refusal stays on the screen.
      {"the first line again keeps the cause that came after it",
       {{ended.c_str(), 0, ended, false},
        {refused.c_str(), 4000, ended + "\n" + refused, true},
        {ended.c_str(), 4100, ended + "\n" + refused, true}}},
      {"a burst longer than a balloon holds starts a new one",
       {{"1", 0, "1", false},
        {"2", 100, "1\n2", true},
        {"3", 200, "1\n2\n3", true},
        {"4", 300, "1\n2\n3\n4", true},
        {"5", 400, "5", false},
        {"6", 500, "5\n6", true}}},
      {"the same cause again in the burst is not doubled",
       {{refused.c_str(), 0, refused, false}, {refused.c_str(), 500, refused, true}}},
      {"a pause starts a new burst",
       {{refused.c_str(), 0, refused, false},
        {ended.c_str(), 9999, refused + "\n" + ended, true},
        {"later", 19999, "later", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, because the lines collected so far are carried from call to
    // call.
    ui::BalloonBurst burst;
    for (const Shown& s : c.balloons) {
      const auto b = burst.Next(s.text, s.at_ms);
      EXPECT_EQ(b.body, s.want_body) << s.at_ms;
      EXPECT_EQ(b.replaces_previous, s.want_replaces) << s.at_ms;
    }
  }
}

}  // namespace
}  // namespace qm::test
