// The settings file reader and writer on arbitrary file contents: reading never fails, and a
// write changes exactly the keys written. Every other key reads as before, in the object
// that wrote and in a fresh read of the file, and a written value reads back as the format
// holds it: line breaks as blanks, no blanks or tabs at its ends, at most kMaxValue bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "ini_value.h"
#include "platform/files.h"
#include "platform/text.h"
#include "settings/ini_file.h"
#include "support/fakes.h"

using qm::fuzz::AsRead;
using qm::fuzz::Show;
using qm::fuzz::Trim;
using qm::settings::IniFile;

namespace {

const char* const kKeys[] = {
    "Host",          "Port",          "Username",       "RetryDelay",      "AutoStart", "Password",
    "PasswordSalt1", "ExecArguments", "EnableLoopPing", "FullPathKeyfile", "Language"};

bool HasLineBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}
// Names a settings file can hold: the program writes only such names.
bool HoldableKey(const std::string& k) {
  return !k.empty() && !HasLineBreak(k) && k.find('=') == std::string::npos && Trim(k) == k &&
         k[0] != '[';
}
bool HoldableSection(const std::string& s) {
  return !s.empty() && !HasLineBreak(s) && s.find(']') == std::string::npos && Trim(s) == s;
}

// Section and key names that occur in the content, plus the ones about to be written.
void CollectNames(const std::string& content, std::vector<std::string>& sections,
                  std::vector<std::string>& keys) {
  for (const std::string& line : qm::platform::SplitLines(content)) {
    std::string t = Trim(line);
    if (!t.empty() && t[0] == '[') {
      size_t close = t.find(']');
      if (close != std::string::npos && sections.size() < 12)
        sections.push_back(Trim(t.substr(1, close - 1)));
    } else if (size_t eq = line.find('='); eq != std::string::npos && keys.size() < 24) {
      keys.push_back(Trim(line.substr(0, eq)));
    }
  }
}

const std::string kMissing = "\x01(missing)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qm::test::TempDir dir;
  const std::string path = dir.path() + "fuzz.ini";
  FuzzedDataProvider in(data, size);

  std::string section = in.ConsumeBool() ? "Connection" : in.ConsumeRandomLengthString(16);
  if (!HoldableSection(section)) section = "Connection";
  std::vector<std::pair<std::string, std::string>> writes;
  const int count = in.ConsumeIntegralInRange(1, 3);
  for (int i = 0; i < count; ++i) {
    std::string key =
        in.ConsumeBool() ? in.PickValueInArray(kKeys) : in.ConsumeRandomLengthString(12);
    if (!HoldableKey(key)) key = in.PickValueInArray(kKeys);
    std::string value = in.ConsumeBool() ? in.ConsumeRandomLengthString(64)
                                         : in.ConsumeRandomLengthString(2 * IniFile::kMaxValue + 8);
    writes.emplace_back(key, value);
  }
  const std::string content = in.ConsumeRemainingBytesAsString();
  // A stored value that is the "missing" marker itself would read as missing: that says
  // nothing of the file, and the fuzzer finds the marker by its comparisons.
  if (content.find(kMissing) != std::string::npos) return 0;
  for (const auto& [k, v] : writes)
    if (v.find(kMissing) != std::string::npos) return 0;
  if (!qm::platform::WriteFileAtomic(path, content, 0600, false)) std::abort();

  std::vector<std::string> sections{section}, keys;
  for (const auto& [k, v] : writes) keys.push_back(k);
  CollectNames(content, sections, keys);

  IniFile ini(path);
  // (lower-case section, lower-case key) -> value before the write
  std::map<std::pair<std::string, std::string>, std::string> before;
  for (const auto& s : sections)
    for (const auto& k : keys) {
      std::string v = ini.ReadString(s, k, kMissing);
      QM_FUZZ_CHECK(ini.HasKey(s, k) == (v != kMissing), Show(s) + " " + Show(k));
      QM_FUZZ_CHECK(v == kMissing || v.size() <= IniFile::kMaxValue, Show(v));
      (void)ini.ReadInteger(s, k, 7);
      (void)ini.ReadBool(s, k, true);
      before[{qm::platform::AsciiLower(s), qm::platform::AsciiLower(k)}] = v;
    }

  QM_FUZZ_CHECK(ini.WriteStrings(section, writes), path);
  std::map<std::string, std::string> written;  // lower-case key -> value last written
  for (const auto& [k, v] : writes) written[qm::platform::AsciiLower(k)] = v;

  IniFile reread(path);
  for (const auto& s : sections)
    for (const auto& k : keys) {
      const std::string ls = qm::platform::AsciiLower(s), lk = qm::platform::AsciiLower(k);
      const std::string mem = ini.ReadString(s, k, kMissing);
      const std::string disk = reread.ReadString(s, k, kMissing);
      const std::string where = "section " + Show(s) + " key " + Show(k);
      QM_FUZZ_CHECK(mem == disk, where + ": object " + Show(mem) + ", file " + Show(disk));
      if (ls == qm::platform::AsciiLower(section) && written.count(lk)) {
        const std::string& v = written[lk];
        QM_FUZZ_CHECK(disk == AsRead(v), where + ": wrote " + Show(v) + ", read " + Show(disk));
        // A value the format holds comes back exactly.
        if (!HasLineBreak(v) && Trim(v) == v && v.size() <= IniFile::kMaxValue)
          QM_FUZZ_CHECK(disk == v, where);
      } else {
        const std::string& was = before[{ls, lk}];
        QM_FUZZ_CHECK(disk == was, where + ": was " + Show(was) + ", now " + Show(disk));
      }
    }
  return 0;
}
