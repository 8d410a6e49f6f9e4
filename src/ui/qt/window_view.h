// The main window as a view of the window model: one widget per control of the window, named
// after it, laid out as the window design (ui/window_design.h) says. The view only translates: a
// change of a control shows at once in its widget, and what the user does reaches the model, which
// runs the window's rules (src/ui). Focus, the active page and the language list's open state
// travel through the model as well (Form1's Text, PageControl1's Tag, ComboBox1's Checked).
#pragma once
#include <QFont>
#include <QHash>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "ui/form.h"
#include "ui/qt/input_prompt.h"
#include "ui/qt/memo_lines.h"

class QComboBox;
class QScreen;
class QPlainTextEdit;
class QTabWidget;

namespace qm::ui::qt {

class WindowView : public QWidget {
 public:
  // Builds one widget per control of form.controls() and keeps both in step. Shows/hides
  // itself when the "Form1" control's Visible changes. The close box calls
  // form.FormCloseQuery() and never closes the widget by itself (the program ends through
  // TForm1::SetOnClosed). A right-button release over the window background, page control,
  // bottom panel or its buttons calls form.RightClickMouseUp(Right) and then
  // popup_tray_menu(global mouse position).
  // The design's pixels are scaled by the desktop font's letter size, as the input prompt's
  // dialog units are; `char_size` replaces the measured one (tests).
  WindowView(ui::TForm1& form, std::function<void(const QPoint&)> popup_tray_menu,
             QWidget* parent = nullptr, std::optional<CharSize> char_size = std::nullopt);
  ~WindowView() override;

  // Brings the shown read-only memos up to date with the lines their models added and dropped
  // since the last time. Runs on a short timer after a change; callers that look at a memo
  // at once call it first.
  void FlushMemos();

  // The widget of a control (any letter case), nullptr for controls the window does not show.
  QWidget* WidgetOf(const std::string& name) const;

  // The language list: opening and closing it raise the chooser's events.
  void LanguageListOpening();
  void LanguageListClosed();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Build();
  Size RoomOn(QScreen* screen) const;
  bool ChooseUnits(QScreen* screen);
  void SizeToDesign();
  void FitToScreen(QScreen* screen);
  void LayOutWindowParts();
  QWidget* CreateWidget(platform::Control& c, QWidget* parent);
  // The window design (ui/window_design.h) mapped onto the widgets.
  void PlaceControls();
  void FitCheckBox(const std::string& name);
  void TieLabelsToFields();
  void LayoutTunnels();
  void SetTabOrder();
  void Bind(platform::Control& c, QWidget* w);

  // Model to widget.
  void OnModelChange(platform::Control& c, platform::Change what, QWidget* w);
  void ShowText(platform::Control& c, QWidget* w);
  void ShowLanguageList(platform::Control& c);
  void ShowVisible(bool visible);
  void ShowFocus(const std::string& name);
  void ShowPage(int index);

  // Widget to model.
  void ReportFocus();
  void ReportPage(int index);
  void ReportRightClick(const QPoint& global);
  bool FilterNumericKey(QObject* watched, QEvent* e);

  ui::TForm1& form_;
  std::function<void(const QPoint&)> popup_tray_menu_;
  std::optional<CharSize> pinned_units_;  // tests: the letter size instead of the measured one
  QFont base_font_;                       // the desktop's font
  CharSize base_units_;                   // its letter size
  // The letter size that scales the design: the desktop's, or less where the window would
  // not fit its screen.
  CharSize units_;
  QHash<QString, QWidget*> widgets_;  // by lower-case control name
  QHash<QWidget*, platform::Control*> controls_;
  QTabWidget* pages_ = nullptr;
  QComboBox* languages_ = nullptr;
  // Controls whose change is being passed from the widget to the model right now: the
  // model's echo of it must not be written back into the widget the user is typing in.
  QHash<platform::Control*, int> reporting_;
  MemoLines memos_;                   // the memos' lines on the screen
  bool showing_ = false;              // the model is showing or hiding the window
  bool reporting_minimised_ = false;  // the desktop minimised or restored the window
  bool shown_once_ = false;           // centred on the first show only
  bool focus_report_queued_ = false;
  // The model keeps its observers for as long as the controls live; they check this token
  // and do nothing once the view is gone.
  std::shared_ptr<WindowView*> alive_;
};

}  // namespace qm::ui::qt
