// The language chooser's events, with the window's own session state and message boxes.
#include "platform/desktop.h"
#include "settings/language.h"
#include "ui/form.h"

namespace qm::ui {

void TForm1::ComboBox1DropDown() {
  settings::ComboBox1DropDown(lang_ctx_);
}

void TForm1::ComboBox1Change() {
  if (auto error = settings::ComboBox1Change(lang_ctx_, !session_.StopRequested))
    p_.desktop.MessageBox(*error, "Quillmarsh", platform::MsgIcon::Error, platform::MsgButtons::Ok);
}

void TForm1::ComboBox1CloseUp() {
  settings::ComboBox1CloseUp(lang_ctx_);
}

}  // namespace qm::ui
