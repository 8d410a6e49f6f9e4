// The tray icon's own handlers: the double click and the menu's About item. The icon's
// picture, hint and menu items are controls of the window model; a view draws them.
#pragma once
#include <cstdint>
#include <optional>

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
// How a tray reports a click on the icon. An XEmbed tray reports a double click as a click
// followed by a double click; a StatusNotifierItem panel reports clicks only (Activate), some
// panels one per click of a double click.
enum class TrayClick { Single, Double, Middle, Context };

// One gesture, one action: a single or a double click runs TrayIcon1DblClick unless another
// click came less than the double-click interval before it (the second half of a gesture the
// tray reported twice). Middle clicks and the context menu's click do nothing here.
class TrayClickFilter {
 public:
  explicit TrayClickFilter(int interval_ms) : interval_ms_(interval_ms) {}
  // Whether the click at `now_ms` (a steady clock) acts.
  bool Acts(TrayClick kind, int64_t now_ms);

 private:
  int interval_ms_;
  std::optional<int64_t> last_ms_;
};

// Wires the About1 menu item to About1Click.
void InstallTrayHandlers(TForm1& form, platform::Desktop& desktop);

}  // namespace qm::ui
