// The window model's memos: each change of their lines is told to the views as what it is (a
// line added, the first line removed, all removed, the whole text replaced), and the memo's
// text always reads as its lines joined.
#include "platform/controls.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "settings/message_table.h"
#include "ui/main_window.h"

namespace qm::platform {
namespace {

// The steps run in order on one memo, so each starts from the lines the one before it left; moving
// or inserting a step changes what later ones must expect. A subscriber records the changes, and
// comparing whole lists also catches a missing, extra or misordered notice.
TEST(MemoChanges, EachStepIsToldAsItselfAndTheTextFollowsTheLines) {
  using L = std::vector<std::string>;
  struct Step {
    const char* what;
    std::function<void(Control&)> run;
    // Empty when the step leaves the lines as they were: "\nc\n" set over {"", "c"} tells nothing,
    // because the final line break starts no third line.
    std::vector<Change> told;
    L lines;
    const char* text;
  };
  const Step steps[] = {
      {"add to an empty memo", [](Control& m) { m.AddLine("a"); }, {Change::LineAdded}, {"a"}, "a"},
      {"add an empty line",
       [](Control& m) { m.AddLine(""); },
       {Change::LineAdded},
       {"a", ""},
       "a\n"},
      {"add", [](Control& m) { m.AddLine("c"); }, {Change::LineAdded}, {"a", "", "c"}, "a\n\nc"},
      {"drop the first",
       [](Control& m) { m.DeleteFirstLine(); },
       {Change::FirstLineDeleted},
       {"", "c"},
       "\nc"},
      {"the same lines set again",
       [](Control& m) {
         m.SetLines({"", "c"});
       },
       {},
       {"", "c"},
       "\nc"},
      {"the same text set again", [](Control& m) { m.SetText("\nc\n"); }, {}, {"", "c"}, "\nc"},
      {"replaced as a whole",
       [](Control& m) { m.SetText("x\r\ny"); },
       {Change::Text},
       {"x", "y"},
       "x\ny"},
      {"emptied", [](Control& m) { m.ClearLines(); }, {Change::LinesCleared}, {}, ""},
      {"emptied again", [](Control& m) { m.ClearLines(); }, {}, {}, ""},
      {"drop from an empty memo", [](Control& m) { m.DeleteFirstLine(); }, {}, {}, ""},
      {"lines set",
       [](Control& m) {
         // Filling an empty memo this way is one replacement, told as a single Text and not as two
         // added lines.
         m.SetLines({"p", "q"});
       },
       {Change::Text},
       {"p", "q"},
       "p\nq"},
      {"emptied by an empty text",
       [](Control& m) { m.SetText(""); },
       {Change::LinesCleared},
       {},
       ""},
      {"the last line dropped",
       [](Control& m) {
         // The memo is empty here, so "z" is also its first line; dropping it is told as
         // FirstLineDeleted, not LinesCleared, though nothing remains.
         m.AddLine("z");
         m.DeleteFirstLine();
       },
       {Change::LineAdded, Change::FirstLineDeleted},
       {},
       ""},
  };
  Control memo("StatusMemo", ControlKind::Memo, "TabSheet1");
  std::vector<Change> told;
  memo.Subscribe([&told](Control&, Change what) { told.push_back(what); });
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // The subscriber keeps appending to this one vector, so without clearing it earlier steps'
    // changes would be counted again.
    told.clear();
    s.run(memo);
    EXPECT_EQ(told, s.told);
    EXPECT_EQ(memo.Lines(), s.lines);
    EXPECT_EQ(memo.Text(), s.text);
  }
}

// The tunnel counters follow every kind of change of their list.
TEST(MemoChanges, TunnelCountersFollowEachKindOfChange) {
  Controls c;
  ui::CreateMainWindowControls(c);
  settings::MessageTable m;
  m.SetBuiltIn();
  ui::InstallWindowRules(c, m);
  Control& list = c["LocalTunnels"];
  // One step per kind of change, run on the same list: the count goes 2, 3, 2, 0.
  const std::pair<std::function<void()>, const char*> steps[] = {
      {[&] { list.SetText("1:a:1\n2:b:2\n"); }, "Local: 2"},
      {[&] { list.AddLine("3:c:3"); }, "Local: 3"},
      {[&] { list.DeleteFirstLine(); }, "Local: 2"},
      {[&] { list.ClearLines(); }, "Local: 0"},
  };
  for (const auto& [step, want] : steps) {
    step();
    // Read straight after the step, so the caption must be updated within the changing call
    // itself.
    EXPECT_EQ(c["LocalLabel"].Caption(), want);
  }
}

}  // namespace
}  // namespace qm::platform
