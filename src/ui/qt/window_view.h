// The window as a view of the window model.
#pragma once
#include <QPoint>
#include <QWidget>
#include <functional>

#include "ui/form.h"

namespace qm::ui::qt {

class WindowView : public QWidget {
 public:
  // Builds one widget per control of form.controls() and keeps both in step. Shows/hides
  // itself when the "Form1" control's Visible changes. The close box calls
  // form.FormCloseQuery() and never closes the widget by itself (the program ends through
  // TForm1::SetOnClosed). A right-button release over the window background, page control,
  // bottom panel or its buttons calls form.RightClickMouseUp(Right) and then
  // popup_tray_menu(global mouse position).
  WindowView(ui::TForm1& form, std::function<void(const QPoint&)> popup_tray_menu,
             QWidget* parent = nullptr);
};

}  // namespace qm::ui::qt
