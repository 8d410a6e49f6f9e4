// The tray icon's own handlers: the double click and the menu's About item. The icon's
// picture, hint and menu items are controls of the window model; a view draws them.
#pragma once
#include "platform/desktop.h"
#include "ui/form.h"

namespace qm::ui {

// The About tab's index in PageControl1.
inline constexpr int kAboutPage = 5;

// Double click: toggles the window when ShowOnDoubleClick is set; a visible window then comes
// to the front either way.
void TrayIcon1DblClick(TForm1& form, platform::Desktop& desktop);
// Shows the window in front, on the About tab.
void About1Click(TForm1& form, platform::Desktop& desktop);
// Wires the About1 menu item to About1Click.
void InstallTrayHandlers(TForm1& form, platform::Desktop& desktop);

}  // namespace qm::ui
