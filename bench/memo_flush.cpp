// What one flush of the shown status memo costs in Qt alone, at a full back scroll: a
// read-only QPlainTextEdit (wrapped, no undo) of LINES lines; each flush drops the oldest
// BATCH lines and adds BATCH new ones, scrolls to the end and paints. Three forms: one edit
// reached with cursor moves, the drop and the adds as two such edits, and one edit reached by
// setting the cursor to document positions (what the program does: a cursor move lays out the
// block it starts from). Prints the time per flush (p50, p99, max) for each form, twice, in
// turn. Run it on the platform the program uses (xcb on Xvfb, or offscreen):
//   qm_memo_flush [LINES] [BATCH] [FLUSHES]      (20000 100 600)
#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

QString Line(int n) {
  return QString(
             "2026-12-17 10:00:00: Opening connection to 127.0.0.1:17007 for forwarding "
             "from 127.0.0.1:%1")
      .arg(n);
}

enum class Form { kMoves, kTwoEdits, kPositions };

void Run(Form form, int lines, int batch, int flushes) {
  const bool one_edit = form != Form::kTwoEdits;
  const bool positions = form == Form::kPositions;
  QPlainTextEdit memo;
  memo.resize(640, 420);
  memo.setReadOnly(true);
  memo.setUndoRedoEnabled(false);
  memo.setLineWrapMode(QPlainTextEdit::WidgetWidth);
  memo.show();
  QTextCursor cursor(memo.document());
  int n = 0;
  cursor.beginEditBlock();
  for (; n < lines; ++n) {
    cursor.movePosition(QTextCursor::End);
    if (n) cursor.insertBlock();
    cursor.insertText(Line(n));
  }
  cursor.endEditBlock();
  QApplication::processEvents();
  std::vector<double> ms;
  QElapsedTimer t;
  for (int f = 0; f < flushes; ++f) {
    t.start();
    if (one_edit) cursor.beginEditBlock();
    QTextDocument* doc = memo.document();
    if (positions) {
      cursor.setPosition(0);
      cursor.setPosition(doc->findBlockByNumber(batch).position(), QTextCursor::KeepAnchor);
    } else {
      cursor.movePosition(QTextCursor::Start);
      cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, batch);
    }
    cursor.removeSelectedText();
    if (!one_edit) cursor.beginEditBlock();
    for (int i = 0; i < batch; ++i, ++n) {
      if (positions)
        cursor.setPosition(doc->characterCount() - 1);
      else
        cursor.movePosition(QTextCursor::End);
      cursor.insertBlock();
      cursor.insertText(Line(n));
    }
    cursor.endEditBlock();
    memo.verticalScrollBar()->setValue(memo.verticalScrollBar()->maximum());
    memo.repaint();
    QApplication::processEvents();
    ms.push_back(t.nsecsElapsed() / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  const char* name = positions ? "positions" : one_edit ? "one edit" : "two edits";
  std::printf("%-9s  %6.1f  %6.1f  %6.1f\n", name, ms[ms.size() / 2], ms[ms.size() * 99 / 100],
              ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int lines = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int batch = argc > 2 ? std::atoi(argv[2]) : 100;
  const int flushes = argc > 3 ? std::atoi(argv[3]) : 600;
  if (lines < 1 || batch < 1 || batch > lines || flushes < 1) {
    std::fprintf(stderr, "usage: qm_memo_flush [LINES] [BATCH] [FLUSHES]\n");
    return 2;
  }
  std::printf("%d lines, %d dropped and %d added per flush, %d flushes on %s\n", lines, batch,
              batch, flushes, qPrintable(QApplication::platformName()));
  std::printf("form       p50 ms  p99 ms  max ms\n");
  for (int round = 0; round < 2; ++round) {
    Run(Form::kMoves, lines, batch, flushes);
    Run(Form::kTwoEdits, lines, batch, flushes);
    Run(Form::kPositions, lines, batch, flushes);
  }
}
