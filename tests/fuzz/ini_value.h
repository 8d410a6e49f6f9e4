// How the settings file holds a written value, for the targets that check its round trip.
#pragma once
#include <string>

#include "settings/ini_file.h"

namespace qm::fuzz {

// Without the blanks and tabs at its ends, as the reader trims them.
inline std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// How a written value reads back: each line break a blank, trimmed, cut to the longest value.
inline std::string AsRead(const std::string& v) {
  std::string one;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\r' || v[i] == '\n') {
      if (v[i] == '\r' && i + 1 < v.size() && v[i + 1] == '\n') ++i;
      one += ' ';
    } else {
      one += v[i];
    }
  }
  one = Trim(one);
  if (one.size() > settings::IniFile::kMaxValue) one.resize(settings::IniFile::kMaxValue);
  return one;
}

}  // namespace qm::fuzz
