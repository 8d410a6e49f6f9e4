#include "ui/qt/window_view.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <utility>

#include "platform/text.h"
#include "ui/window_design.h"
#include "ui/window_handlers.h"

namespace qm::ui::qt {

using platform::Change;
using platform::Control;
using platform::ControlKind;

namespace {

// The design's blue is the desktop's link colour.
void ColourLink(QWidget* label) {
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, QApplication::palette(label).color(QPalette::Link));
  label->setPalette(pal);
}

QString Q(const std::string& s) {
  return QString::fromStdString(s);
}
std::string S(const QString& s) {
  return s.toStdString();
}
QString Key(const std::string& name) {
  return Q(platform::AsciiLower(name));
}

QRect ToQRect(const Rect& r) {
  return QRect(r.left, r.top, r.width, r.height);
}

// Every character of the password field is shown as "*", whatever the style would pick.
class StarPasswordStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* ret) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, ret);
  }
};

// The language chooser: a drop-down list whose opening and closing are events of the window.
// It outlives the view's own members while the window is taken down, hence the token.
class LanguageBox : public QComboBox {
 public:
  LanguageBox(std::weak_ptr<WindowView*> view, QWidget* parent)
      : QComboBox(parent), view_(std::move(view)) {}
  void showPopup() override {
    if (auto view = view_.lock(); view && *view) (*view)->LanguageListOpening();
    QComboBox::showPopup();
  }
  void hidePopup() override {
    QComboBox::hidePopup();
    if (auto view = view_.lock(); view && *view) (*view)->LanguageListClosed();
  }

 private:
  std::weak_ptr<WindowView*> view_;
};

}  // namespace

WindowView::WindowView(ui::TForm1& form, std::function<void(const QPoint&)> popup_tray_menu,
                       QWidget* parent, std::optional<CharSize> char_size)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      form_(form),
      popup_tray_menu_(std::move(popup_tray_menu)),
      pinned_units_(char_size),
      base_font_(QApplication::font()),
      base_units_(char_size.value_or(AverageCharSize(QFontMetrics(base_font_)))),
      units_(base_units_),
      memos_(this),
      alive_(std::make_shared<WindowView*>(this)) {
  setObjectName("Form1");
  // The design's silver is the desktop's window colour, so a dark theme stays dark.
  setBackgroundRole(QPalette::Window);
  setAutoFillBackground(true);
  ChooseUnits(QGuiApplication::primaryScreen());
  SizeToDesign();
  Build();
  installEventFilter(this);  // a right-button release over the background
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (!now || now->window() != this || focus_report_queued_) return;
    // After the focus has settled: a refused value's error box must not open inside Qt's
    // own focus change.
    focus_report_queued_ = true;
    QTimer::singleShot(0, this, [this] {
      focus_report_queued_ = false;
      ReportFocus();
    });
  });
  ShowVisible(form_.controls()["Form1"].Visible());
}

WindowView::~WindowView() {
  // Taking the widgets down hides them and moves the focus: nothing of that may reach the
  // model or this half-destroyed view.
  *alive_ = nullptr;
  disconnect(qApp, nullptr, this, nullptr);
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

QWidget* WindowView::WidgetOf(const std::string& name) const {
  return widgets_.value(Key(name), nullptr);
}

void WindowView::Build() {
  auto& model = form_.controls();
  Bind(model["Form1"], this);
  // Depth first from the window, in the model's order: a control's widget exists before
  // its children's.
  std::function<void(const std::string&, QWidget*)> add = [&](const std::string& parent,
                                                              QWidget* parent_widget) {
    for (Control* c : model.ChildrenOf(parent)) {
      QWidget* w = CreateWidget(*c, parent_widget);
      if (!w) continue;
      Bind(*c, w);
      add(c->Name(), w);
    }
  };
  add("Form1", this);
  PlaceControls();
  TieLabelsToFields();
  SetTabOrder();
  // Everything the model says now.
  for (auto it = controls_.begin(); it != controls_.end(); ++it) {
    Control& c = *it.value();
    for (Change what : {Change::Caption, Change::Hint, Change::Text, Change::Checked,
                        Change::Enabled, Change::Other})
      OnModelChange(c, what, it.key());
  }
}

QWidget* WindowView::CreateWidget(Control& c, QWidget* parent) {
  const std::string& name = c.Name();
  QWidget* w = nullptr;
  switch (c.Kind()) {
    case ControlKind::PageControl: {
      pages_ = new QTabWidget(parent);
      pages_->tabBar()->setObjectName("PageControl1Tabs");
      connect(pages_, &QTabWidget::currentChanged, this, [this](int i) { ReportPage(i); });
      pages_->installEventFilter(this);
      pages_->tabBar()->installEventFilter(this);
      w = pages_;
      break;
    }
    case ControlKind::TabSheet: {
      w = new QWidget;
      if (pages_) pages_->addTab(w, Q(c.Caption()));
      if (name == kTunnelPage) w->installEventFilter(this);  // TabSheet3Resize
      break;
    }
    case ControlKind::Memo: {
      auto* memo = new QPlainTextEdit(parent);
      memo->setTabChangesFocus(true);
      memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      if (IsReadOnlyMemo(name)) {
        // Fills its page.
        auto* fill = new QVBoxLayout(parent);
        fill->setContentsMargins(0, 0, 0, 0);
        fill->addWidget(memo);
        memo->setReadOnly(true);
        // No undo history: the status log would keep every line ever added and removed.
        memo->setUndoRedoEnabled(false);
        memo->setFocusPolicy(Qt::ClickFocus);
        memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        memo->installEventFilter(this);  // its last line into view when it shows
      } else {
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        connect(memo, &QPlainTextEdit::textChanged, this, [this, memo, &c] {
          if (!memo->isReadOnly() && !memo->property("qm_showing").toBool()) {
            memos_.UserEdited(memo);
            ++reporting_[&c];
            c.SetText(S(memo->toPlainText()));
            --reporting_[&c];
          }
        });
      }
      w = memo;
      break;
    }
    case ControlKind::Edit: {
      auto* edit = new QLineEdit(parent);
      if (name == "DecPass") {
        edit->setEchoMode(QLineEdit::Password);
        auto* style = new StarPasswordStyle(QApplication::style()->name());
        style->setParent(edit);
        edit->setStyle(style);
      }
      if (c.MaxLength() > 0) edit->setMaxLength(c.MaxLength());
      if (IsNumericField(name)) edit->installEventFilter(this);
      connect(edit, &QLineEdit::textEdited, this, [this, &c](const QString& text) {
        ++reporting_[&c];
        c.SetText(S(text));
        --reporting_[&c];
      });
      w = edit;
      break;
    }
    case ControlKind::CheckBox: {
      auto* box = new QCheckBox(parent);
      // A click of the user's: the model runs the box's rule.
      connect(box, &QCheckBox::clicked, this, [&c](bool on) { c.SetChecked(on); });
      w = box;
      break;
    }
    case ControlKind::ComboBox: {
      languages_ = new LanguageBox(alive_, parent);
      connect(languages_, &QComboBox::activated, this, [this, &c](int index) {
        c.item_index = index;
        ++reporting_[&c];
        c.SetText(index >= 0 && static_cast<size_t>(index) < c.items.size()
                      ? c.items[static_cast<size_t>(index)]
                      : std::string());
        --reporting_[&c];
        form_.ComboBox1Change();
        ShowLanguageList(c);
      });
      w = languages_;
      break;
    }
    case ControlKind::Label: {
      auto* label = new QLabel(parent);
      label->setTextFormat(Qt::PlainText);
      if (IsLinkLabel(name)) {
        ColourLink(label);
        label->setCursor(Qt::PointingHandCursor);
        label->installEventFilter(this);
      }
      if (IsTitleLabel(name)) {
        QFont f = label->font();
        f.setBold(true);
        f.setPixelSize(TitleFontPixels(units_));
        label->setFont(f);
      }
      w = label;
      break;
    }
    case ControlKind::Panel: {
      if (ShowsItsCaption(c)) {
        auto* label = new QLabel(parent);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setFrameStyle(QFrame::Panel | QFrame::Raised);
        w = label;
      } else {
        w = new QFrame(parent);
        if (name == "Panel1") w->installEventFilter(this);
      }
      break;
    }
    case ControlKind::Button: {
      auto* button = new QPushButton(parent);
      button->setAutoDefault(false);
      connect(button, &QPushButton::clicked, this, [&c] { c.Click(); });
      button->installEventFilter(this);
      w = button;
      break;
    }
    default:  // the tray, its menu, pictures, timers: not part of the window
      return nullptr;
  }
  w->setObjectName(Q(name));
  return w;
}

void WindowView::Bind(Control& c, QWidget* w) {
  widgets_.insert(Key(c.Name()), w);
  controls_.insert(w, &c);
  if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) memos_.Add(memo, c);
  std::weak_ptr<WindowView*> alive = alive_;
  c.Subscribe([alive, w](Control& ctl, Change what) {
    auto view = alive.lock();
    if (view && *view) (*view)->OnModelChange(ctl, what, w);
  });
}

void WindowView::PlaceControls() {
  for (const Place& p : DesignPlaces()) {
    QWidget* w = WidgetOf(p.name);
    if (!w) continue;
    const Rect r = PlacedRect(p, units_);
    switch (p.fit) {
      case Fit::Caption:
        w->move(r.left, r.top);  // sized to its caption when the caption is shown
        break;
      case Fit::Fixed:
        w->setGeometry(ToQRect(r));
        break;
      case Fit::Widen:
        w->setGeometry(ToQRect(r));
        FitCheckBox(p.name);
        break;
    }
  }
}

// A caption wider than the box's designed width takes the free room to its right, up to the
// next control of its row, rather than being cut off.
void WindowView::FitCheckBox(const std::string& name) {
  const Place* place = FindPlace(name);
  QWidget* w = WidgetOf(name);
  if (!place || !w) return;
  w->resize(CheckBoxWidth(*place, w->sizeHint().width(), units_),
            PlacedRect(*place, units_).height);
}

// The label's accelerator moves the focus to its field, and screen readers name the field
// by the label.
void WindowView::TieLabelsToFields() {
  for (const Buddy& b : Buddies())
    if (auto* label = qobject_cast<QLabel*>(WidgetOf(b.label)))
      if (QWidget* field = WidgetOf(b.field)) label->setBuddy(field);
}

void WindowView::SetTabOrder() {
  QWidget* previous = nullptr;
  for (const std::string& name : TabOrder(form_.controls())) {
    QWidget* w = WidgetOf(name);
    if (!w) continue;
    if (previous) QWidget::setTabOrder(previous, w);
    previous = w;
  }
}

void WindowView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  LayOutWindowParts();
}

void WindowView::LayOutWindowParts() {
  for (const NamedRect& part : WindowParts({width(), height()}, units_))
    if (QWidget* w = WidgetOf(part.name)) w->setGeometry(ToQRect(part.rect));
  for (const NamedRect& button : ButtonRowButtons(width(), units_))
    if (QWidget* w = WidgetOf(button.name)) w->setGeometry(ToQRect(button.rect));
}

// The room a screen gives the window's client area: its available area less the frame the
// window manager draws, or an allowance for one before the window has had a frame.
Size WindowView::RoomOn(QScreen* screen) const {
  const QRect area = screen->availableGeometry();
  QMargins frame(8, 40, 8, 8);
  if (isVisible() && frameGeometry() != geometry()) {
    const QRect outer = frameGeometry(), inner = geometry();
    frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                     outer.right() - inner.right(), outer.bottom() - inner.bottom());
  }
  return {area.width() - frame.left() - frame.right(),
          area.height() - frame.top() - frame.bottom()};
}

// The design's scale for the screen: the desktop's letter size, lowered (with the font) until
// the window fits the screen. True when it changed.
bool WindowView::ChooseUnits(QScreen* screen) {
  const CharSize want = screen ? LettersThatFit(base_units_, RoomOn(screen)) : base_units_;
  QFont font = base_font_;
  if (want != base_units_) {
    const double ratio = std::min(double(want.x) / base_units_.x, double(want.y) / base_units_.y);
    const bool by_pixels = base_font_.pixelSize() > 0;
    const double base = by_pixels ? base_font_.pixelSize() : base_font_.pointSizeF();
    // The largest font whose letters are no larger than those the design is scaled by now.
    for (double size = base * ratio; size > 1; size -= by_pixels ? 1 : 0.25) {
      if (by_pixels)
        font.setPixelSize(static_cast<int>(size));
      else
        font.setPointSizeF(size);
      const CharSize measured = AverageCharSize(QFontMetrics(font));
      if (pinned_units_ || (measured.x <= want.x && measured.y <= want.y)) break;
    }
  }
  const bool changed = want != units_ || font != this->font();
  units_ = want;
  setFont(font);
  return changed;
}

void WindowView::SizeToDesign() {
  const Size client = ClientSize(units_);
  // The smallest outer size is the design's client area plus the frame, which the window
  // manager draws: the client keeps at least the designed area.
  setMinimumSize(0, 0);
  resize(client.width, client.height);
  setMinimumSize(client.width, client.height);
}

// The window is shown on a screen, or moved to another: the design's scale for it, and the
// whole window on it.
void WindowView::FitToScreen(QScreen* screen) {
  if (!screen) return;
  if (ChooseUnits(screen)) {
    SizeToDesign();
    for (QLabel* label : findChildren<QLabel*>())
      if (IsTitleLabel(S(label->objectName()))) {
        QFont f = label->font();
        f.setPixelSize(TitleFontPixels(units_));
        label->setFont(f);
      }
    PlaceControls();
    for (auto it = controls_.begin(); it != controls_.end(); ++it)
      OnModelChange(*it.value(), Change::Caption, it.key());
    LayOutWindowParts();
    LayoutTunnels();
  }
  const Size room = RoomOn(screen);
  if (width() > room.width || height() > room.height)
    resize(std::max(minimumWidth(), std::min(width(), room.width)),
           std::max(minimumHeight(), std::min(height(), room.height)));
  const QRect outer = frameGeometry();
  const QRect area = screen->availableGeometry();
  const Rect kept = KeepOnScreen({outer.left(), outer.top(), outer.width(), outer.height()},
                                 {area.left(), area.top(), area.width(), area.height()});
  if (kept.left != outer.left() || kept.top != outer.top()) move(kept.left, kept.top);
}

void WindowView::LayoutTunnels() {
  QWidget* page = WidgetOf(kTunnelPage);
  if (!page) return;
  for (const NamedRect& part : LayOutTunnelPage({page->width(), page->height()}, units_).Parts())
    if (QWidget* w = WidgetOf(part.name)) w->setGeometry(ToQRect(part.rect));
}

// ---- Model to widget ------------------------------------------------------------------

void WindowView::OnModelChange(Control& c, Change what, QWidget* w) {
  switch (what) {
    case Change::Caption: {
      const QString caption = Q(c.Caption());
      if (w == this) {
        setWindowTitle(caption);
      } else if (c.Kind() == ControlKind::TabSheet) {
        if (pages_) pages_->setTabText(pages_->indexOf(w), caption);
      } else if (auto* label = qobject_cast<QLabel*>(w)) {
        label->setText(caption);
        if (const Place* p = FindPlace(c.Name()); p && p->fit == Fit::Caption) {
          label->adjustSize();
          label->resize(label->width(), std::max(label->height(), PlacedRect(*p, units_).height));
        }
      } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(caption);
        if (c.Kind() == ControlKind::CheckBox) FitCheckBox(c.Name());
      } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setPlaceholderText(caption);  // an edit's caption: what it shows while empty
      }
      break;
    }
    case Change::Hint:
      if (w != this) w->setToolTip(Q(c.Hint()));
      break;
    case Change::Text:
      if (w == this)
        ShowFocus(c.Text());
      else
        ShowText(c, w);
      break;
    case Change::Checked:
      if (auto* box = qobject_cast<QCheckBox*>(w)) {
        box->setChecked(c.Checked());
      } else if (w == languages_ && c.Checked() && reporting_.value(&c, 0) == 0 &&
                 !languages_->view()->isVisible()) {
        // The program opens the language list itself: once the window is on the screen.
        QTimer::singleShot(0, languages_, [this, &c] {
          if (c.Checked() && languages_->isVisible() && !languages_->view()->isVisible())
            languages_->showPopup();
        });
      }
      break;
    case Change::Enabled:
      if (w != this) w->setEnabled(c.Enabled());
      break;
    case Change::Visible:
      if (w == this) ShowVisible(c.Visible());
      break;
    case Change::Other:
      if (w == pages_) {
        ShowPage(c.Tag());
      } else if (auto* memo = qobject_cast<QPlainTextEdit*>(w); memo && c.Tag() > 0) {
        // A tunnel list's Tag: the line to show, selected, from 1.
        const QTextBlock block = memo->document()->findBlockByNumber(c.Tag() - 1);
        if (!block.isValid()) break;
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        memo->setTextCursor(cursor);
        memo->ensureCursorVisible();
      }
      break;
    case Change::LineAdded:
    case Change::FirstLineDeleted:
    case Change::LinesCleared:
      if (auto* memo = qobject_cast<QPlainTextEdit*>(w);
          memo && reporting_.value(&c, 0) == 0)  // not the user's own edit coming back
        memos_.ShowChange(c, what, memo);
      break;
    case Change::ScrollToEnd:
      if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) memos_.ShowEnd(memo);
      break;
  }
}

void WindowView::ShowText(Control& c, QWidget* w) {
  if (reporting_.value(&c, 0) > 0) return;  // the user's own edit coming back
  if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
    memos_.ShowAll(c, memo);
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    if (edit->text() != Q(c.Text())) edit->setText(Q(c.Text()));
  } else if (w == languages_) {
    ShowLanguageList(c);
  }
}

void WindowView::FlushMemos() {
  memos_.Flush();
}

void WindowView::ShowLanguageList(Control& c) {
  if (!languages_) return;
  const QSignalBlocker block(languages_);
  QStringList items;
  for (const std::string& item : c.items) items << Q(item);
  bool same = languages_->count() == items.size();
  for (int i = 0; same && i < items.size(); ++i) same = languages_->itemText(i) == items[i];
  if (!same) {
    languages_->clear();
    languages_->addItems(items);
  }
  const bool valid = c.item_index >= 0 && c.item_index < languages_->count();
  languages_->setCurrentIndex(valid ? c.item_index : -1);
}

void WindowView::ShowVisible(bool visible) {
  // A minimised window counts as hidden: the model learnt so from the view, and the window
  // stays in the task bar rather than vanishing; showing it restores it.
  if (reporting_minimised_) return;
  if (visible == isVisible() && !(visible && isMinimized())) return;
  showing_ = true;
  if (visible) {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    if (QWidget* memo = WidgetOf("StatusMemo")) {
      auto* bar = static_cast<QPlainTextEdit*>(memo)->verticalScrollBar();
      bar->setValue(bar->maximum());
    }
  } else {
    hide();
  }
  showing_ = false;
}

void WindowView::ShowFocus(const std::string& name) {
  QWidget* target = name.empty() ? nullptr : WidgetOf(name);
  if (!target || target == this) return;
  if (QApplication::focusWidget() == target) return;
  target->setFocus(Qt::OtherFocusReason);
}

void WindowView::ShowPage(int index) {
  if (!pages_ || index < 0 || index >= pages_->count() || pages_->currentIndex() == index) return;
  const QSignalBlocker block(pages_);
  pages_->setCurrentIndex(index);
  LayoutTunnels();
}

// ---- Widget to model ------------------------------------------------------------------

void WindowView::ReportFocus() {
  QWidget* focus = QApplication::focusWidget();
  if (!focus || focus->window() != this) return;  // another window has it: no change here
  QWidget* w = focus;
  while (w && w != this && !controls_.contains(w)) w = w->parentWidget();
  if (!w) return;
  const std::string name = w == this ? std::string() : controls_.value(w)->Name();
  auto& form = form_.controls()["Form1"];
  if (platform::AsciiLower(form.Text()) == platform::AsciiLower(name)) return;
  form.SetText(name);
}

void WindowView::ReportPage(int index) {
  auto& pages = form_.controls()["PageControl1"];
  pages.SetTag(index);
  if (pages_ && pages_->widget(index) == WidgetOf(kTunnelPage)) LayoutTunnels();
  pages.Click();  // PageControl1Change
}

void WindowView::ReportRightClick(const QPoint& global) {
  form_.RightClickMouseUp(ui::TForm1::MouseButton::Right);
  if (popup_tray_menu_) popup_tray_menu_(global);
}

void WindowView::LanguageListOpening() {
  Control& c = form_.controls()["ComboBox1"];
  form_.ComboBox1DropDown();
  ShowLanguageList(c);
  ++reporting_[&c];
  c.SetChecked(true);
  --reporting_[&c];
}

void WindowView::LanguageListClosed() {
  Control& c = form_.controls()["ComboBox1"];
  ++reporting_[&c];
  c.SetChecked(false);
  --reporting_[&c];
  // A pick is reported right after the list closes; the close-up rule looks at what the list
  // shows once that has happened.
  std::weak_ptr<WindowView*> alive = alive_;
  QTimer::singleShot(0, this, [this, alive] {
    if (!alive.lock()) return;
    form_.ComboBox1CloseUp();
    ShowLanguageList(form_.controls()["ComboBox1"]);
  });
}

bool WindowView::FilterNumericKey(QObject* watched, QEvent* e) {
  if (e->type() != QEvent::KeyPress || !controls_.contains(static_cast<QWidget*>(watched)))
    return false;
  auto* key = static_cast<QKeyEvent*>(e);
  // Keys that type no character (arrows, Delete, Tab between the fields) are not the
  // field's to judge.
  if (key->text().isEmpty() || key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab ||
      key->key() == Qt::Key_Delete)
    return false;
  // Nor are the editing shortcuts (select all, copy, cut, paste, undo): pasted text is
  // judged when the focus leaves the field.
  for (auto shortcut : {QKeySequence::SelectAll, QKeySequence::Copy, QKeySequence::Cut,
                        QKeySequence::Paste, QKeySequence::Undo, QKeySequence::Redo})
    if (key->matches(shortcut)) return false;
  const QList<uint> codes = key->text().toUcs4();
  char32_t ch = codes.isEmpty() ? 0 : static_cast<char32_t>(codes.front());
  NumbersOnly(ch);
  return ch == 0;  // swallowed
}

bool WindowView::eventFilter(QObject* watched, QEvent* e) {
  auto* w = qobject_cast<QWidget*>(watched);
  if (!w) return false;
  switch (e->type()) {
    case QEvent::KeyPress:
      if (qobject_cast<QLineEdit*>(w) && FilterNumericKey(watched, e)) return true;
      break;
    case QEvent::Show:
      if (auto* memo = qobject_cast<QPlainTextEdit*>(w); memo && memos_.TakeEndOnShow(memo)) {
        // Before the first paint: the lines that came while it was out of sight are laid
        // out by now.
        memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
      }
      break;
    case QEvent::Resize:
      if (w == WidgetOf(kTunnelPage)) LayoutTunnels();
      if (w == pages_)
        if (QWidget* memo = WidgetOf("StatusMemo")) {
          // PageControl1Resize: the newest status line stays in view.
          auto* bar = static_cast<QPlainTextEdit*>(memo)->verticalScrollBar();
          bar->setValue(bar->maximum());
        }
      break;
    case QEvent::Enter:
    case QEvent::Leave:
      if (controls_.contains(w) && IsLinkLabel(controls_.value(w)->Name())) {
        // Label5MouseEnter and Label5MouseLeave, for both links.
        QFont f = w->font();
        f.setUnderline(e->type() == QEvent::Enter);
        w->setFont(f);
        static_cast<QLabel*>(w)->adjustSize();
      }
      break;
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(e);
      Control* c = controls_.value(w, nullptr);
      const bool right_click_target = w == this || w == pages_ ||
                                      (pages_ && w == pages_->tabBar()) ||
                                      w == WidgetOf("Panel1") || qobject_cast<QPushButton*>(w);
      if (mouse->button() == Qt::RightButton && right_click_target) {
        // Only over the widget itself, not over a child that let the release through.
        if (w->childAt(mouse->position().toPoint()) && !qobject_cast<QPushButton*>(w)) break;
        ReportRightClick(mouse->globalPosition().toPoint());
        return true;
      }
      if (mouse->button() == Qt::LeftButton && c && IsLinkLabel(c->Name()) &&
          w->rect().contains(mouse->position().toPoint())) {
        c->Click();  // Label4Click, Label5Click
        return true;
      }
      break;
    }
    default:
      break;
  }
  return QWidget::eventFilter(watched, e);
}

void WindowView::closeEvent(QCloseEvent* e) {
  // The close box never closes the window by itself: the form decides, and an accepted
  // close ends the program through the form's closed handler.
  e->ignore();
  form_.FormCloseQuery();
}

void WindowView::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange && isVisible() && !showing_) {
    // Minimised or restored by the desktop: the menu then offers Show, or Hide.
    auto& form = form_.controls()["Form1"];
    reporting_minimised_ = true;
    form.SetVisible(!isMinimized());
    reporting_minimised_ = false;
    form_.UpdateShowCaption();
  }
  // The desktop switched its colours (a dark theme): the links follow.
  if (e->type() == QEvent::PaletteChange)
    for (const char* name : {"Label4", "Label5"})
      if (QWidget* label = WidgetOf(name)) ColourLink(label);
}

void WindowView::showEvent(QShowEvent* e) {
  // The memos that changed while the window was hidden, with the newest line in view.
  memos_.WindowShowing();
  QWidget::showEvent(e);
  // Centred when first shown, before the window is on the screen; later showings keep the
  // place the user gave it.
  if (shown_once_ || e->spontaneous()) return;
  shown_once_ = true;
  if (QWindow* window = windowHandle())
    connect(window, &QWindow::screenChanged, this, [this](QScreen* screen) {
      if (screen) FitToScreen(screen);
    });
  if (QScreen* screen = QApplication::primaryScreen()) {
    FitToScreen(screen);
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void WindowView::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // Hidden by something other than the model (the desktop, another part of the program):
  // the model learns it, and with it the tray menu (FormHide).
  if (!showing_ && !e->spontaneous() && !isVisible()) form_.controls()["Form1"].SetVisible(false);
}

}  // namespace qm::ui::qt
