// The shipped language files as a test reads them, a pseudo-translation made from the English
// one (every text wrapped in marks, so that a text that bypasses the table shows at a
// glance), and the checks that a shown text is the table's or a translation's.
#pragma once
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "settings/language.h"

namespace qm::test {

inline constexpr const char* kOpenMark = "\u27e6";   // ⟦
inline constexpr const char* kCloseMark = "\u27e7";  // ⟧

inline std::string ShippedLanguagePath(const std::string& name) {
  return std::string(QM_SOURCE_DIR) + "/lang/" + name;
}

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// UTF-16LE with the byte-order mark and CR LF line ends, as language files are kept.
inline std::string LanguageFileBytes(const std::vector<std::string>& lines) {
  std::string out = "\xFF\xFE";
  for (const std::string& line : lines)
    for (char16_t u : platform::Utf8ToUtf16(line + "\r\n")) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    }
  return out;
}

struct LanguageLine {
  std::string key, value;
};

// The key and value lines of a language file up to its EOF line, in file order.
inline std::vector<LanguageLine> ReadKeyLines(const std::string& path) {
  std::vector<LanguageLine> out;
  for (const std::u16string& l : settings::ReadLanguageLines(FileBytes(path))) {
    const std::string line = platform::Utf16ToUtf8(l);
    if (line == "EOF") break;
    if (line.rfind("Language: ", 0) == 0 || line.rfind("Author: ", 0) == 0) continue;
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out.push_back({line.substr(0, eq), line.substr(eq + 1)});
  }
  return out;
}

inline bool IsEntryKey(const std::string& key) {
  return !key.empty() && key.find_first_not_of("0123456789") == std::string::npos;
}

// english.lng with every text wrapped in marks, under the display name "Pseudo". The Locale
// line is kept as it is.
inline std::string PseudoLanguageBytes() {
  std::vector<std::string> lines = {"Language: Pseudo", "Author: test"};
  for (const LanguageLine& l : ReadKeyLines(ShippedLanguagePath("english.lng")))
    lines.push_back(l.key + "=" +
                    (l.key == settings::kLocaleKey ? l.value : kOpenMark + l.value + kCloseMark));
  lines.push_back("EOF");
  return LanguageFileBytes(lines);
}

// Why `text` (a status line without its stamp, a caption, a box's text) is not all the
// pseudo-translation's, or empty when it is: it must hold a marked text, and what lies outside
// the marks (values: names, numbers, paths) must not read as English prose.
inline std::string UnmarkedProse(const std::string& text) {
  if (text.find(kOpenMark) == std::string::npos) return "no marked text";
  std::string outside;
  int depth = 0;
  const std::string open = kOpenMark, close = kCloseMark;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, open.size(), open) == 0) {
      ++depth;
      i += open.size();
      outside += ' ';
    } else if (text.compare(i, close.size(), close) == 0) {
      if (depth > 0) --depth;
      i += close.size();
      outside += ' ';
    } else {
      if (depth == 0) outside += text[i];
      ++i;
    }
  }
  static const std::regex prose("[A-Za-z]+ [a-z]+ [a-z]+");
  std::smatch m;
  if (std::regex_search(outside, m, prose)) return "English outside the marks: \"" + m.str() + "\"";
  return {};
}

// Words that only English texts use: a German text holding one of them still has English in
// it. (German shares "in", "so", "an" and the like with English; those are not listed.)
inline std::string EnglishWordIn(const std::string& text) {
  static const std::set<std::string> kEnglish = {
      "the",      "is",           "not",        "and",        "of",         "to",        "was",
      "with",     "for",          "from",       "be",         "are",        "this",      "could",
      "cannot",   "has",          "stays",      "kept",       "Yes",        "No",        "Cancel",
      "Show",     "Hide",         "Exit",       "Connect",    "Disconnect", "Settings",  "Profiles",
      "Error",    "Disconnected", "Done",       "Connecting", "Connected",  "Password",  "Tunnels",
      "License",  "About",        "Create",     "Keep",       "Log",        "Enable",    "Disable",
      "Use",      "Save",         "Local",      "Remote",     "Sending",    "Launching", "Using",
      "stable",   "Reconnecting", "attempt",    "second",     "Undo",       "Redo",      "Copy",
      "Paste",    "Delete",       "Select",     "All",        "Cut",        "Unable",    "load",
      "Missed",   "pings",        "restarting", "Manually",   "terminated", "Switched",  "profile",
      "Visit",    "homepage",     "build",      "Loading",    "keyring",    "password",  "no",
      "terminal", "ask",          "store",      "key"};
  static const std::regex word("[A-Za-z]+");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator();
       ++it)
    if (kEnglish.count(it->str())) return it->str();
  return {};
}

}  // namespace qm::test
