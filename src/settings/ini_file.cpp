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
// A value is one line: each line break (CR LF, CR or LF) becomes one blank, so a pasted
// text can neither add a key nor start a section.
std::string OneLine(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' || value[i] == '\n') {
      if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
      out += ' ';
    } else {
      out += value[i];
    }
  }
  return out;
}
}  // namespace

IniFile::IniFile(std::string path, unsigned create_mode)
    : path_(std::move(path)), create_mode_(create_mode) {
  auto content = platform::ReadFile(path_);
  if (!content) return;
  // Each line keeps its own ending, byte for byte; its text loses the LF and one CR before it.
  size_t start = 0;
  while (start < content->size()) {
    size_t lf = content->find('\n', start);
    size_t stop = lf == std::string::npos ? content->size() : lf + 1;
    std::string raw = content->substr(start, stop - start);
    std::string text = raw;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    lines_.push_back({text, raw.substr(text.size())});
    start = stop;
  }
}

long IniFile::FindSection(const std::vector<Line>& lines, const std::string& section) {
  std::string want = AsciiLower(section), name;
  for (size_t i = 0; i < lines.size(); ++i)
    if (IsSectionLine(lines[i].text, &name) && AsciiLower(name) == want)
      return static_cast<long>(i);
  return -1;
}

long IniFile::FindKey(const std::vector<Line>& lines, long section_line, const std::string& key) {
  std::string want = AsciiLower(key);
  for (size_t i = static_cast<size_t>(section_line) + 1; i < lines.size(); ++i) {
    const std::string& text = lines[i].text;
    if (IsSectionLine(text, nullptr)) break;
    size_t eq = text.find('=');
    if (eq == std::string::npos) continue;
    if (AsciiLower(Trim(text.substr(0, eq))) == want) return static_cast<long>(i);
  }
  return -1;
}

bool IniFile::HasKey(const std::string& section, const std::string& key) const {
  long s = FindSection(lines_, section);
  return s >= 0 && FindKey(lines_, s, key) >= 0;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
  long s = FindSection(lines_, section);
  if (s < 0) return fallback;
  long k = FindKey(lines_, s, key);
  if (k < 0) return fallback;
  const std::string& line = lines_[static_cast<size_t>(k)].text;
  std::string value = Trim(line.substr(line.find('=') + 1));
  if (value.size() > kMaxValue) value.resize(kMaxValue);
  return value;
}

int32_t IniFile::ReadInteger(const std::string& section, const std::string& key,
                             int32_t fallback) const {
  std::string v = ReadString(section, key, "");
  if (v.empty()) return fallback;
  // Only "$" and "0x" mark hexadecimal here; a bare "x" is not a number in a settings file,
  // neither at the start nor after a sign.
  size_t i = v.find_first_not_of(' ');
  if (i != std::string::npos && (v[i] == '+' || v[i] == '-')) ++i;
  if (i < v.size() && (v[i] == 'x' || v[i] == 'X')) return fallback;
  return platform::ParseIntOr(v, fallback);
}

bool IniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const {
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

void IniFile::Put(std::vector<Line>& lines, const std::string& section, const std::string& key,
                  const std::string& value) {
  // New lines end as the file's first line does (CR LF or LF), LF in a new file.
  std::string eol = "\n";
  for (const Line& l : lines) {
    if (l.end.empty() || l.end.back() != '\n') continue;
    eol = l.end.size() >= 2 && l.end[l.end.size() - 2] == '\r' ? "\r\n" : "\n";
    break;
  }
  // A last line without an LF gets one before anything follows it.
  auto end_line = [&](size_t i) {
    std::string& end = lines[i].end;
    if (end.empty())
      end = eol;
    else if (end.back() != '\n')
      end += '\n';
  };
  Line line{key + "=" + OneLine(value), eol};
  long s = FindSection(lines, section);
  if (s < 0) {
    if (!lines.empty()) end_line(lines.size() - 1);
    lines.push_back({"[" + section + "]", eol});
    lines.push_back(line);
  } else if (long k = FindKey(lines, s, key); k >= 0) {
    // The line keeps its own ending.
    lines[static_cast<size_t>(k)].text = line.text;
  } else {
    // After the section's last non-blank line, before the next section.
    size_t end = static_cast<size_t>(s) + 1;
    size_t insert = end;
    for (; end < lines.size() && !IsSectionLine(lines[end].text, nullptr); ++end)
      if (!Trim(lines[end].text).empty()) insert = end + 1;
    end_line(insert - 1);
    lines.insert(lines.begin() + static_cast<long>(insert), line);
  }
}

bool IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  return WriteStrings(section, {{key, value}});
}

bool IniFile::WriteStrings(const std::string& section,
                           const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<Line> next = lines_;
  for (const auto& [key, value] : values) Put(next, section, key, value);
  std::string content;
  for (const auto& l : next) content += l.text + l.end;
  if (!platform::WriteFileAtomic(path_, content, create_mode_, /*sync=*/false)) return false;
  lines_ = std::move(next);
  return true;
}

bool IniFile::Sync() const {
  return platform::SyncFile(path_);
}

}  // namespace qm::settings
