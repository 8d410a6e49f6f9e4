// The one-line input dialog: a prompt, one edit field that may mask what is typed, OK and
// Cancel, laid out in dialog units taken from the average letter size of its font.
#pragma once
#include <QDialog>
#include <QRect>
#include <QSize>
#include <optional>
#include <string>

#include "ui/window_design.h"

class QFontMetrics;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qm::ui::qt {

// The letter size and the scaling rule are the window design's, shared with the main window.
using ui::CharSize;
using ui::MulDiv;

// The width of "A".."Z" "a".."z" divided by 52 (integer division) and the text's height.
CharSize AverageCharSize(const QFontMetrics& metrics);

struct PromptLayout {
  QSize client;
  QPoint label;                                     // top left; the label takes its text's size
  int edit_left = 0, edit_top = 0, edit_width = 0;  // the edit keeps its own height
  QRect ok, cancel;
};

PromptLayout LayOutPrompt(CharSize xy);

class InputPromptDialog : public QDialog {
 public:
  // `char_size` replaces the measured letter size (tests); normally it is measured.
  InputPromptDialog(const std::string& mask, const std::string& caption, const std::string& prompt,
                    const std::string& value, const std::string& ok_caption,
                    const std::string& cancel_caption, QWidget* parent = nullptr,
                    std::optional<CharSize> char_size = std::nullopt);

  std::string Value() const;
  QLabel* Label() const { return label_; }
  QLineEdit* Edit() const { return edit_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  QLabel* label_;
  QLineEdit* edit_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace qm::ui::qt
