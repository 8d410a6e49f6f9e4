/*
 * Swaps a single QTranslator in and out of the application. The form's locale callback and the
 * desktop's locale both end in Apply, which drops the installed translator before it tries a new
 * one, so a failed load leaves none.
 */
#include "ui/qt/qt_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <cstdlib>

namespace qm::ui::qt {

QtLanguage::QtLanguage(TForm1& form) : form_(form) {
  form_.language_context().on_locale = [this](const std::string& locale) { Apply(locale); };
}

// The callback captures this object, so it is cleared first; the translator leaves the application
// before its owner frees it.
QtLanguage::~QtLanguage() {
  form_.language_context().on_locale = nullptr;
  if (translator_) QCoreApplication::removeTranslator(translator_.get());
}

std::string QtLanguage::Directory() {
  // An empty variable counts as unset.
  if (const char* dir = std::getenv("QUILLMARSH_QT_TRANSLATIONS"); dir && *dir) return dir;
  return QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString();
}

bool QtLanguage::Apply(const std::string& locale) {
  if (translator_) {
    QCoreApplication::removeTranslator(translator_.get());
    translator_.reset();
  }
  if (locale.empty()) return false;
  auto translator = std::make_unique<QTranslator>();
  // "qtbase_de_AT" falls back to "qtbase_de"; nothing found leaves Qt's English.
  if (!translator->load(QString::fromStdString("qtbase_" + locale),
                        QString::fromStdString(Directory())))
    return false;
  QCoreApplication::installTranslator(translator.get());
  translator_ = std::move(translator);
  return true;
}

void QtLanguage::FollowDesktopIfNoneChosen() {
  if (!form_.state().LanguageFile.empty()) return;
  const QString name = QLocale::system().name();  // "de_DE"; "C" for none
  if (name != QStringLiteral("C")) Apply(name.toStdString());
}

}  // namespace qm::ui::qt
