#include "settings/ini_file.h"

#include "platform/files.h"
#include "platform/text.h"

namespace qm::settings {

using platform::AsciiLower;

namespace {
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}
bool IsSectionLine(const std::string& line, std::string* name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  if (name) *name = Trim(t.substr(1, close - 1));
  return true;
}
}  // namespace

IniFile::IniFile(std::string path, unsigned create_mode)
    : path_(std::move(path)), create_mode_(create_mode) {
  auto content = platform::ReadFile(path_);
  if (!content) return;
  std::string cur;
  for (char c : *content) {
    if (c == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      lines_.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) {
    if (cur.back() == '\r') cur.pop_back();
    lines_.push_back(cur);
  }
}

long IniFile::FindSection(const std::string& section) const {
  std::string want = AsciiLower(section), name;
  for (size_t i = 0; i < lines_.size(); ++i)
    if (IsSectionLine(lines_[i], &name) && AsciiLower(name) == want) return static_cast<long>(i);
  return -1;
}

long IniFile::FindKey(long section_line, const std::string& key) const {
  std::string want = AsciiLower(key);
  for (size_t i = static_cast<size_t>(section_line) + 1; i < lines_.size(); ++i) {
    if (IsSectionLine(lines_[i], nullptr)) break;
    size_t eq = lines_[i].find('=');
    if (eq == std::string::npos) continue;
    if (AsciiLower(Trim(lines_[i].substr(0, eq))) == want) return static_cast<long>(i);
  }
  return -1;
}

bool IniFile::HasKey(const std::string& section, const std::string& key) const {
  long s = FindSection(section);
  return s >= 0 && FindKey(s, key) >= 0;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
  long s = FindSection(section);
  if (s < 0) return fallback;
  long k = FindKey(s, key);
  if (k < 0) return fallback;
  const std::string& line = lines_[static_cast<size_t>(k)];
  std::string value = Trim(line.substr(line.find('=') + 1));
  if (value.size() > kMaxValue) value.resize(kMaxValue);
  return value;
}

int32_t IniFile::ReadInteger(const std::string& section, const std::string& key,
                             int32_t fallback) const {
  std::string v = ReadString(section, key, "");
  if (v.empty()) return fallback;
  // Only "$" and "0x" mark hexadecimal here; a bare "x" is not a number in a settings file.
  if (v[0] == 'x' || v[0] == 'X') return fallback;
  return platform::ParseIntOr(v, fallback);
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const {
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

bool IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  std::vector<std::string> next = lines_;
  std::string line = key + "=" + value;
  long s = FindSection(section);
  if (s < 0) {
    next.push_back("[" + section + "]");
    next.push_back(line);
  } else if (long k = FindKey(s, key); k >= 0) {
    next[static_cast<size_t>(k)] = line;
  } else {
    // After the section's last non-blank line, before the next section.
    size_t end = static_cast<size_t>(s) + 1;
    size_t insert = end;
    for (; end < next.size() && !IsSectionLine(next[end], nullptr); ++end)
      if (!Trim(next[end]).empty()) insert = end + 1;
    next.insert(next.begin() + static_cast<long>(insert), line);
  }
  std::string content;
  for (const auto& l : next) content += l + "\n";
  if (!platform::WriteFileAtomic(path_, content, create_mode_, /*sync=*/false)) return false;
  lines_ = std::move(next);
  return true;
}

}  // namespace qm::settings

namespace qm::settings {
bool IniFile::Sync() const {
  return platform::SyncFile(path_);
}
}  // namespace qm::settings
