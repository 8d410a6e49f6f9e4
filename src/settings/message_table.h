// The texts the program builds its messages from. Language files may replace any entry;
// every user reads the entry at the moment it builds its text.
#pragma once
#include <array>
#include <initializer_list>
#include <string>

namespace qm::settings {

class MessageTable {
 public:
  // Entries 0 to 61 are the original table; later texts are numbered by subject, so that
  // each subject can grow without renumbering another's (a language file names entries by
  // number, so a number once given keeps its text):
  //   62-99    what the session learns from plink (login, forwards, questions, limits)
  //   100-159  failures in the user's words, retries, notifications, tunnel-line checks
  //   160-299  texts of the window, dialogs, tray, keyring, agent, import, headless reasons
  //   300-329  the tray on the desktop's panels, the running program reached again
  //   330-359  several profiles in one program
  //   400-469  the programs' --help texts, quillmarsh-import's reasons, the terminal's answers,
  //            the program directory
  // A text of several lines breaks them with "\r\n", as a language file's "|" does.
  static constexpr int kSize = 470;
  static constexpr int kOriginalSize = 62;
  void SetBuiltIn();
  // The built-in texts, for code that runs without a program's table (the small tools' pure
  // helpers, tests).
  static const MessageTable& BuiltIn();
  const std::string& operator[](int n) const { return entries_.at(static_cast<size_t>(n)); }
  // False (and nothing changes) for a number outside the table.
  bool Set(int n, const std::string& text);
  // Whether entry n is one the program uses: every entry of the original table, and each
  // later one that has a built-in text.
  static bool InUse(int n);
  // Entry n with %1 .. %9 replaced by the values in that order, wherever a translation puts
  // them; "%%" is one "%". A placeholder without a value stays as it is.
  std::string Format(int n, std::initializer_list<std::string> values) const;
  static std::string FormatText(const std::string& text, std::initializer_list<std::string> values);

 private:
  std::array<std::string, kSize> entries_;
};

}  // namespace qm::settings
