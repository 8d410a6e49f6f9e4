#include "ui/qt/memo_lines.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace qm::ui::qt {

using platform::Change;
using platform::Control;

namespace {

// How long lines added to a shown status log wait to reach the screen together: a busy client
// prints thousands of lines a second, and laying out each one alone costs a core.
constexpr int kMemoFlushMs = 50;

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace

// A memo's lines replaced as a whole: rebuilt unless it shows them already (an edit the
// model reads back the same keeps its cursor).
void MemoLines::ShowAll(Control& c, QPlainTextEdit* memo) {
  stale_.remove(memo);
  pending_.remove(memo);  // the whole model is shown now
  const platform::LineList& lines = c.Lines();
  QTextDocument* doc = memo->document();
  if (memo->toPlainText() == Q(c.Text())) {
    auto known = blocks_.find(memo);
    if (known != blocks_.end() && known->size() == lines.size()) return;
    if (doc->blockCount() == std::max(1, static_cast<int>(lines.size()))) {
      blocks_[memo] = std::deque<int>(lines.size(), 1);
      return;
    }
  }
  memo->setProperty("qm_showing", true);
  // Like setPlainText: the new text is not a step the user can undo.
  const bool undo = doc->isUndoRedoEnabled();
  doc->setUndoRedoEnabled(false);
  memo->clear();
  std::deque<int>& blocks = blocks_[memo];
  blocks.clear();
  QTextCursor cursor(doc);
  cursor.beginEditBlock();
  for (const std::string& line : lines) AppendLine(memo, cursor, blocks, line);
  cursor.endEditBlock();
  doc->setUndoRedoEnabled(undo);
  memo->setProperty("qm_showing", false);
}

// One block per line, added after the last one; the count of blocks the line took (more than
// one where it holds a line break) is kept for its removal.
void MemoLines::AppendLine(QPlainTextEdit* memo, QTextCursor& cursor, std::deque<int>& blocks,
                           const std::string& line) {
  QTextDocument* doc = memo->document();
  // An empty document has one empty block, the first line's.
  const int before = blocks.empty() ? 0 : doc->blockCount();
  // Positions, not cursor moves: a move lays out the block it starts from for the screen,
  // which at thousands of lines a second was most of the flush.
  cursor.setPosition(doc->characterCount() - 1);
  if (!blocks.empty()) cursor.insertBlock();
  cursor.insertText(Q(line));
  blocks.push_back(doc->blockCount() - before);
}

// The oldest `count` lines (at most as many as are shown) go, with the blocks they took.
void MemoLines::DropFirstLines(QTextCursor& cursor, std::deque<int>& blocks, size_t count) {
  int n = 0;
  for (size_t i = 0; i < count; ++i) {
    n += blocks.front();
    blocks.pop_front();
  }
  // Positions, not cursor moves, so that the lines about to go are not laid out first.
  QTextDocument* doc = cursor.document();
  cursor.setPosition(0);
  if (blocks.empty())
    cursor.setPosition(doc->characterCount() - 1, QTextCursor::KeepAnchor);
  else
    cursor.setPosition(doc->findBlockByNumber(n).position(), QTextCursor::KeepAnchor);
  cursor.removeSelectedText();
}

// Status lines arrive one at a time and the oldest go first: each step is done in place, in
// time that does not grow with the length of the log, and without undo history (read-only
// memos keep none).
void MemoLines::ShowChange(Control& c, Change what, QPlainTextEdit* memo) {
  if (memo->isReadOnly() && !window_->isVisible()) {
    // Laying out a line for the screen costs far more than the rest of a status line (about
    // 0.1 ms here): while the window is hidden the memo is emptied once and filled from the
    // model's lines when the window shows again.
    if (!stale_.contains(memo)) {
      stale_.insert(memo);
      blocks_.remove(memo);
      pending_.remove(memo);
      memo->clear();
    }
    return;
  }
  auto known = blocks_.find(memo);
  if (known == blocks_.end()) {
    // The user has edited the memo since the view last wrote it: shown anew.
    ShowAll(c, memo);
    return;
  }
  std::deque<int>& blocks = *known;
  if (memo->isReadOnly() && c.Name() == "StatusMemo" && what != Change::LinesCleared) {
    PendingLines& pending = pending_[memo];
    ++(what == Change::LineAdded ? pending.added : pending.dropped);
    if (!flush_queued_) {
      flush_queued_ = true;
      QTimer::singleShot(kMemoFlushMs, window_, [this] { Flush(); });
    }
    return;
  }
  if (what == Change::LinesCleared) pending_.remove(memo);
  const bool editable = !memo->isReadOnly();
  if (editable) memo->setProperty("qm_showing", true);
  switch (what) {
    case Change::LineAdded: {
      QScrollBar* bar = memo->verticalScrollBar();
      const bool at_bottom = bar->value() == bar->maximum();
      QTextCursor cursor(memo->document());
      AppendLine(memo, cursor, blocks, c.Lines().back());
      // The newest line stays in view unless the user has scrolled back to read.
      if (at_bottom && memo->isVisible()) bar->setValue(bar->maximum());
      break;
    }
    case Change::FirstLineDeleted: {
      if (blocks.empty()) break;
      QTextCursor cursor(memo->document());
      DropFirstLines(cursor, blocks, 1);
      break;
    }
    case Change::LinesCleared:
      memo->clear();
      blocks.clear();
      break;
    default:
      break;
  }
  if (editable) memo->setProperty("qm_showing", false);
}

// A memo out of sight (another tab, a hidden window) shows its last line when it comes into
// view; lines still waiting for the flush are brought to the end there; a shown memo scrolls
// now, unless the user has scrolled back to read.
void MemoLines::ShowEnd(QPlainTextEdit* memo) {
  if (!memo->isVisible()) {
    end_on_show_.insert(memo);
    return;
  }
  if (pending_.contains(memo)) return;
  QScrollBar* bar = memo->verticalScrollBar();
  if (bar->value() == bar->maximum() || end_on_show_.remove(memo)) bar->setValue(bar->maximum());
}

void MemoLines::Flush() {
  flush_queued_ = false;
  const QHash<QPlainTextEdit*, PendingLines> pending = std::exchange(pending_, {});
  for (auto it = pending.begin(); it != pending.end(); ++it) FlushMemo(it.key(), it.value());
}

// The oldest lines go and the newest come in one edit: the memo is laid out and painted once
// for the lot.
void MemoLines::FlushMemo(QPlainTextEdit* memo, PendingLines pending) {
  Control* c = controls_.value(memo);
  if (!c) return;
  const platform::LineList& lines = c->Lines();
  auto known = blocks_.find(memo);
  QScrollBar* bar = memo->verticalScrollBar();
  const bool at_bottom = bar->value() == bar->maximum();
  if (known == blocks_.end() || pending.dropped > known->size() || pending.added > lines.size() ||
      known->size() - pending.dropped + pending.added != lines.size()) {
    // More went than was shown (a short log in a burst): the model's lines anew.
    ShowAll(*c, memo);
  } else {
    std::deque<int>& blocks = *known;
    QTextCursor cursor(memo->document());
    cursor.beginEditBlock();
    if (pending.dropped > 0) DropFirstLines(cursor, blocks, pending.dropped);
    for (size_t i = lines.size() - pending.added; i < lines.size(); ++i)
      AppendLine(memo, cursor, blocks, lines[i]);
    cursor.endEditBlock();
  }
  // The newest line stays in view unless the user has scrolled back to read.
  if (at_bottom && memo->isVisible()) bar->setValue(bar->maximum());
}

void MemoLines::WindowShowing() {
  for (QPlainTextEdit* memo : QSet<QPlainTextEdit*>(stale_)) {
    if (Control* c = controls_.value(memo)) ShowAll(*c, memo);
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
  }
}

}  // namespace qm::ui::qt
