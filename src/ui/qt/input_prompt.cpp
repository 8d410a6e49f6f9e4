#include "ui/qt/input_prompt.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "platform/secrets.h"

namespace qm::ui::qt {

namespace {

// Shows typed characters as the given mask character, at once.
class MaskStyle : public QProxyStyle {
 public:
  explicit MaskStyle(QChar mask) : mask_(mask) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return mask_.unicode();
    if (hint == SH_LineEdit_PasswordMaskDelay) return 0;
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }

 private:
  QChar mask_;
};

}  // namespace

CharSize AverageCharSize(const QFontMetrics& metrics) {
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return {metrics.horizontalAdvance(letters) / 52, metrics.height()};
}

PromptLayout LayOutPrompt(CharSize xy) {
  const int x = xy.x, y = xy.y;
  PromptLayout l;
  l.client = QSize(MulDiv(190, x, 4), MulDiv(53, y, 8));
  l.label = QPoint(MulDiv(13, x, 4), MulDiv(5, y, 8));
  l.edit_left = l.label.x();
  l.edit_top = MulDiv(15, y, 8);
  l.edit_width = MulDiv(164, x, 4);
  const int top = MulDiv(31, y, 8), width = MulDiv(50, x, 4), height = MulDiv(14, y, 8);
  l.ok = QRect(MulDiv(38, x, 4), top, width, height);
  l.cancel = QRect(MulDiv(102, x, 4), top, width, height);
  return l;
}

InputPromptDialog::InputPromptDialog(const std::string& mask, const std::string& caption,
                                     const std::string& prompt, const std::string& value,
                                     const std::string& ok_caption,
                                     const std::string& cancel_caption, QWidget* parent,
                                     std::optional<CharSize> char_size)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName("InputPrompt");
  setWindowTitle(QString::fromStdString(caption));
  setModal(true);
  const PromptLayout l = LayOutPrompt(char_size.value_or(AverageCharSize(fontMetrics())));

  label_ = new QLabel(QString::fromStdString(prompt), this);
  label_->setTextFormat(Qt::PlainText);
  label_->move(l.label);
  label_->adjustSize();

  edit_ = new QLineEdit(this);
  edit_->setObjectName("InputPromptEdit");
  edit_->setMaxLength(255);
  edit_->setText(QString::fromStdString(value));
  edit_->setGeometry(l.edit_left, l.edit_top, l.edit_width, edit_->sizeHint().height());
  if (!mask.empty()) {
    const QString m = QString::fromStdString(mask);
    auto* style = new MaskStyle(m.at(0));
    style->setParent(this);
    edit_->setStyle(style);
    edit_->setEchoMode(QLineEdit::Password);
  }
  edit_->selectAll();

  ok_ = new QPushButton(QString::fromStdString(ok_caption), this);
  ok_->setObjectName("InputPromptOk");
  ok_->setGeometry(l.ok);
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  cancel_ = new QPushButton(QString::fromStdString(cancel_caption), this);
  cancel_->setObjectName("InputPromptCancel");
  cancel_->setGeometry(l.cancel);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  // A prompt longer than the dialog (a long user and server name) widens it rather than
  // being cut off; the margin on its right matches the one on its left.
  QSize client = l.client;
  client.setWidth(std::max(client.width(), label_->geometry().right() + 1 + l.label.x()));
  setFixedSize(client);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  edit_->setFocus();
}

// A password is asked for while the main window is usually hidden: the prompt comes to the
// front with the keyboard in its field, so that nothing is typed into another window.
void InputPromptDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  raise();
  activateWindow();
  edit_->setFocus(Qt::ActiveWindowFocusReason);
}

std::string InputPromptDialog::Value() const {
  // The UTF-8 copy on the way is a password too: overwritten before it is freed.
  QByteArray utf8 = edit_->text().toUtf8();
  std::string value(utf8.constData(), static_cast<size_t>(utf8.size()));
  platform::SecureWipe(utf8.data(), static_cast<size_t>(utf8.size()));
  return value;
}

}  // namespace qm::ui::qt
