// Qt's own words (the standard buttons of its dialogs, the text fields' context menu) in the
// program's language: Qt's translation for the chosen language file's locale, or, when no
// language was ever chosen, for the desktop's locale.
#pragma once
#include <QTranslator>
#include <memory>
#include <string>

#include "ui/form.h"

namespace qm::ui::qt {

class QtLanguage {
 public:
  // Follows every language file the form applies from now on (set up before FormCreate).
  explicit QtLanguage(TForm1& form);
  ~QtLanguage();
  // After start-up: a program whose user never chose a language speaks the desktop's.
  void FollowDesktopIfNoneChosen();
  // Installs Qt's translation for `locale` ("de", "pt_BR"; empty: none, Qt's English).
  // False when Qt has no translation for it.
  bool Apply(const std::string& locale);
  // Where Qt's translations are looked for ($QUILLMARSH_QT_TRANSLATIONS for tests, else Qt's
  // own directory).
  static std::string Directory();

 private:
  TForm1& form_;
  std::unique_ptr<QTranslator> translator_;
};

}  // namespace qm::ui::qt
