#include "ui/tray.h"

namespace qm::ui {

void TrayIcon1DblClick(TForm1& form, platform::Desktop& desktop) {
  if (form.state().ShowOnDoubleClick) form.Show1Click();
  if (form.controls()["Form1"].Visible()) desktop.BringToFront();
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
