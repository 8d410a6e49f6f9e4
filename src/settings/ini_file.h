// An INI file with the semantics the settings rely on: section and key names matched without
// regard to case, values read up to 2047 characters, a missing key appended at the end of
// its section, every line it does not own kept byte for byte (line ends included), a value
// always one line. Each write reaches the disk at once (through a temporary file and a
// rename), so keys written before a failing one stay written.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qm::settings {

class IniFile {
 public:
  // Reads the file now; a missing or unreadable file reads as empty.
  explicit IniFile(std::string path, unsigned create_mode = 0600);

  const std::string& Path() const { return path_; }
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback) const;
  // Decimal, or hexadecimal after "$" or "0x"; anything else gives the fallback.
  int32_t ReadInteger(const std::string& section, const std::string& key, int32_t fallback) const;
  // Any non-zero integer is true, 0 false, text that is no integer gives the fallback.
  bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;
  bool HasKey(const std::string& section, const std::string& key) const;

  // False when the file could not be written; the file on disk is then unchanged. Line
  // breaks in the value are written as blanks.
  bool WriteString(const std::string& section, const std::string& key, const std::string& value);
  // Writes the keys in the given order with one replacement of the file: all or none.
  bool WriteStrings(const std::string& section,
                    const std::vector<std::pair<std::string, std::string>>& values);
  bool WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    return WriteString(section, key, std::to_string(value));
  }
  bool WriteBool(const std::string& section, const std::string& key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
  }

  // Each write replaces the file at once but leaves it to the page cache; Sync() makes the
  // writes so far durable with one flush instead of one per key.
  bool Sync() const;

  static constexpr size_t kMaxValue = 2047;

 private:
  struct Line {
    std::string text;  // without its line end
    std::string end;   // the line end as the file has it ("\n", "\r\n", ...), empty at EOF
  };
  // Index of the section's header line, or -1.
  static long FindSection(const std::vector<Line>& lines, const std::string& section);
  static long FindKey(const std::vector<Line>& lines, long section_line, const std::string& key);
  static void Put(std::vector<Line>& lines, const std::string& section, const std::string& key,
                  const std::string& value);

  std::string path_;
  unsigned create_mode_;
  std::vector<Line> lines_;
};

}  // namespace qm::settings
