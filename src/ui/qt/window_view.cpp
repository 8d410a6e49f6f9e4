// Placeholder so that the program builds; developer C2 replaces this file with the window.
#include "ui/qt/window_view.h"

namespace qm::ui::qt {

WindowView::WindowView(ui::TForm1& /*form*/, std::function<void(const QPoint&)> /*popup_tray_menu*/,
                       QWidget* parent)
    : QWidget(parent) {}

}  // namespace qm::ui::qt
