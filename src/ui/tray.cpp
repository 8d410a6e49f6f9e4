/*
 * Turns tray clicks into changes of the window model, after working out whether a click starts a
 * new gesture or belongs to the last.
 */
#include "ui/tray.h"

namespace qm::ui {

void TrayIcon1DblClick(TForm1& form, platform::Desktop& desktop) {
  if (form.state().ShowOnDoubleClick) form.Show1Click();
  if (form.controls()["Form1"].Visible()) desktop.BringToFront();
}

bool TrayClickFilter::Acts(TrayClick kind, int64_t now_ms) {
  if (kind != TrayClick::Single && kind != TrayClick::Double) return false;
  const bool same_gesture = last_ms_ && now_ms - *last_ms_ < interval_ms_;
  // Stored for refused clicks too: with an interval of 400, clicks at 0, 300 and 600 act only at
  // 0.
  last_ms_ = now_ms;
  return !same_gesture;
}

void About1Click(TForm1& form, platform::Desktop& desktop) {
  auto& c = form.controls();
  c["Form1"].SetVisible(true);
  desktop.BringToFront();
  c["PageControl1"].SetTag(kAboutPage);
  form.UpdateShowCaption();
}

void InstallTrayHandlers(TForm1& form, platform::Desktop& desktop) {
  form.controls()["About1"].SetOnClick([&form, &desktop] { About1Click(form, desktop); });
}

}  // namespace qm::ui
