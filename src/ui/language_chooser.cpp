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
  if (on_language_chosen_) on_language_chosen_(state_.LanguageFile);
}

void TForm1::UseLanguage(const std::string& file) {
  if (file.empty() || file == state_.LanguageFile) return;
  settings::LoadLanguage(lang_ctx_, file);
  // The file may have given the button its idle caption.
  if (!session_.StopRequested) controls_["Connect"].SetCaption(messages()[18]);
}

void TForm1::ComboBox1CloseUp() {
  settings::ComboBox1CloseUp(lang_ctx_);
}

}  // namespace qm::ui
