#include "settings/scramble.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/secrets.h"
#include "platform/text.h"

namespace qm::settings {

namespace {
std::atomic<uint32_t> g_state{0};

// The generator's step and draw, on a given state.
uint32_t Step(uint32_t& state, uint32_t bound) {
  state = state * 134775813u + 1u;
  return static_cast<uint32_t>((static_cast<uint64_t>(state) * bound) >> 32);
}

// A scrambling runs on a generator of its own, seeded from length and key. Were it to
// re-seed the shared one, every text scrambled at start-up (the stored password, the
// licence) would replace the clock's seed, and every start would draw the same salts.
uint32_t SeedFor(size_t length, int32_t key) {
  int32_t seed = static_cast<int32_t>(static_cast<uint32_t>(length) + static_cast<uint32_t>(key));
  return seed < 0 ? 2147483647u : static_cast<uint32_t>(seed);
}

std::vector<uint32_t> ScrambleCodes(const std::u16string& text, int32_t key) {
  std::u16string rev(text.rbegin(), text.rend());
  std::u16string x = XorByPosition(rev);
  // Both are the text itself, reversed or masked by nothing but its positions.
  platform::SecureWipe(rev);
  uint32_t state = SeedFor(x.size(), key);
  std::vector<uint32_t> codes;
  codes.reserve(x.size());
  for (char16_t c : x) codes.push_back(static_cast<uint32_t>(c) ^ (Step(state, 254) + 1));
  platform::SecureWipe(x);
  return codes;
}

std::u16string FormatCodes(const std::vector<uint32_t>& codes) {
  std::string out;
  for (uint32_t c : codes) {
    std::string d = std::to_string(c);
    if (c < 10)
      out += "00";
    else if (c < 100)
      out += "0";
    out += d;
  }
  return std::u16string(out.begin(), out.end());
}
}  // namespace

void Generator::Seed(uint32_t state) {
  g_state = state;
}
uint32_t Generator::State() {
  return g_state;
}

uint32_t Generator::Draw(uint32_t bound) {
  uint32_t s = g_state.load();
  const uint32_t d = Step(s, bound);
  g_state = s;
  return d;
}

std::u16string XorByPosition(const std::u16string& text) {
  std::u16string out = text;
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(out[i] ^ static_cast<char16_t>(i + 1));
  return out;
}

std::u16string EncodeSecret(const std::u16string& text, int32_t key) {
  return FormatCodes(ScrambleCodes(text, key));
}

std::u16string DecodeSecret(const std::u16string& digits, int32_t key) {
  if (digits.empty()) return u"\n";
  if (digits == u"\n") return u"\n\r\n\r\n\r";
  std::u16string codes;
  for (size_t i = 0; i < digits.size(); i += 3) {
    auto v = platform::ParseInt(digits.substr(i, 3));
    if (!v) return codes;  // an unreadable group ends decoding with what was read so far
    codes.push_back(static_cast<char16_t>(static_cast<uint32_t>(*v) & 0xFFFFu));
  }
  uint32_t state = SeedFor(codes.size(), key);
  for (char16_t& c : codes) c = static_cast<char16_t>(c ^ (Step(state, 254) + 1));
  std::u16string x = XorByPosition(codes);
  // The steps between are the text itself, reversed or masked by nothing but its positions.
  platform::SecureWipe(codes);
  std::u16string text(x.rbegin(), x.rend());
  platform::SecureWipe(x);
  return text;
}

bool CanStorePassword(const std::string& utf8) {
  std::u16string s = platform::Utf8ToUtf16(utf8);
  if (s.size() > kMaxStoredPassword) return false;
  if (!std::all_of(s.begin(), s.end(), [](char16_t c) { return c < 0x300; })) return false;
  // Malformed UTF-8 (over-long forms, stray or missing continuation bytes) would read back as
  // other bytes: only text that converts back to exactly its own bytes is stored.
  return platform::Utf16ToUtf8(s) == utf8;
}

std::string EncodePassword(const std::string& utf8, int32_t salt1, int32_t salt2) {
  std::u16string plain = platform::Utf8ToUtf16(utf8);
  std::u16string once = EncodeSecret(plain, salt1);
  platform::SecureWipe(plain);
  return platform::Utf16ToUtf8(EncodeSecret(once, salt2));
}

std::string DecodePassword(const std::string& stored, int32_t salt1, int32_t salt2) {
  std::u16string once = DecodeSecret(platform::Utf8ToUtf16(stored), salt2);
  std::u16string plain = DecodeSecret(once, salt1);
  std::string utf8 = platform::Utf16ToUtf8(plain);
  platform::SecureWipe(plain);
  return utf8;
}

}  // namespace qm::settings
