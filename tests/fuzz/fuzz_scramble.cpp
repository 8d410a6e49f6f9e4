// The scrambling of stored passwords. Any stored text decodes without fault; every password
// CanStorePassword accepts comes back from its stored form, whatever the salts, and that form
// is digits only and short enough for a settings value; a single scrambling undoes for every
// text whose codes keep three digits.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_check.h"
#include "platform/text.h"
#include "settings/ini_file.h"
#include "settings/scramble.h"

using qm::fuzz::Show;
namespace settings = qm::settings;

namespace {

std::u16string Units(const std::string& bytes) {
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    out += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                 (static_cast<uint8_t>(bytes[i + 1]) << 8));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int32_t key1 = in.ConsumeIntegral<int32_t>();
  const int32_t key2 = in.ConsumeIntegral<int32_t>();
  const std::string text = in.ConsumeRemainingBytesAsString();

  // Whatever a settings file holds decodes to something.
  (void)settings::DecodeSecret(Units(text), key1);
  (void)settings::DecodeSecret(qm::platform::Utf8ToUtf16(text), key1);
  (void)settings::DecodePassword(text, key1, key2);

  // One scrambling: undone whenever every code stays below 1000 (three digits each).
  const std::u16string units = Units(text);
  const std::u16string once = settings::EncodeSecret(units, key1);
  const bool three_digits = once.size() == 3 * units.size();
  for (char16_t d : once) QM_FUZZ_CHECK(d >= u'0' && d <= u'9', Show(text));
  // (An empty text has no scrambled form: it is stored as an empty value.)
  if (three_digits && !units.empty())
    QM_FUZZ_CHECK(settings::DecodeSecret(once, key1) == units, Show(text));

  // The stored password.
  if (!text.empty() && settings::CanStorePassword(text)) {
    const std::string stored = settings::EncodePassword(text, key1, key2);
    QM_FUZZ_CHECK(stored.size() <= settings::IniFile::kMaxValue,
                  std::to_string(stored.size()) + " digits for " + Show(text));
    QM_FUZZ_CHECK(stored.find_first_not_of("0123456789") == std::string::npos, Show(stored));
    const std::string back = settings::DecodePassword(stored, key1, key2);
    QM_FUZZ_CHECK(back == text, Show(text) + " came back as " + Show(back) + " with salts " +
                                    std::to_string(key1) + ", " + std::to_string(key2));
  }
  return 0;
}
