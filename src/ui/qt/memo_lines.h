// The lines of the window's memos on the screen: each model line is one or more text blocks,
// added after the last and dropped from the front in place, in time that does not grow with
// the length of the log. The status log's lines reach the screen together a few times a second;
// a read-only memo out of sight is emptied once and filled again when the window shows.
#pragma once
#include <QHash>
#include <QSet>
#include <deque>
#include <string>

#include "platform/controls.h"

class QPlainTextEdit;
class QTextCursor;
class QWidget;

namespace qm::ui::qt {

class MemoLines {
 public:
  // `window` owns the flush timer and says whether the memos are in sight.
  explicit MemoLines(QWidget* window) : window_(window) {}

  // The memo that shows `control`'s lines.
  void Add(QPlainTextEdit* memo, platform::Control& control) { controls_.insert(memo, &control); }

  // The memo's lines replaced as a whole: rebuilt unless it shows them already.
  void ShowAll(platform::Control& c, QPlainTextEdit* memo);
  // One line added, the first dropped, or all cleared.
  void ShowChange(platform::Control& c, platform::Change what, QPlainTextEdit* memo);
  // The model asks for the last line.
  void ShowEnd(QPlainTextEdit* memo);
  // Brings the shown read-only memos up to date with the lines added and dropped since.
  void Flush();

  // The user has edited the memo: its blocks are the user's now.
  void UserEdited(QPlainTextEdit* memo) { blocks_.remove(memo); }
  // The memo has come into view; true when it had been asked for its last line meanwhile.
  bool TakeEndOnShow(QPlainTextEdit* memo) { return end_on_show_.remove(memo); }
  // The window shows: the memos that changed while it was hidden, with the newest line in view.
  void WindowShowing();

 private:
  struct PendingLines {
    size_t added = 0;
    size_t dropped = 0;
  };
  static void AppendLine(QPlainTextEdit* memo, QTextCursor& cursor, std::deque<int>& blocks,
                         const std::string& line);
  static void DropFirstLines(QTextCursor& cursor, std::deque<int>& blocks, size_t count);
  void FlushMemo(QPlainTextEdit* memo, PendingLines pending);

  QWidget* window_;
  QHash<QPlainTextEdit*, platform::Control*> controls_;
  // Per memo the view wrote last, the number of text blocks each model line took, oldest
  // first. A memo the user has edited since has no entry.
  QHash<QPlainTextEdit*, std::deque<int>> blocks_;
  // Read-only memos emptied while the window was hidden, filled again when it shows.
  QSet<QPlainTextEdit*> stale_;
  // Memos asked to show their last line while out of sight: they do when they come into view.
  QSet<QPlainTextEdit*> end_on_show_;
  // Lines added to and dropped from a shown read-only memo's model since the memo was last
  // brought up to date: they reach the screen together, a few times a second.
  QHash<QPlainTextEdit*, PendingLines> pending_;
  bool flush_queued_ = false;
};

}  // namespace qm::ui::qt
