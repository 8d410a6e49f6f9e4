// The reversible scrambling of stored passwords and of texts the program carries. The
// stored password is a file format: the generator and its constants must never change, or
// settings written by one build stop reading back in another.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qm::settings {

// The one program-wide generator: scrambling re-seeds it, salt draws continue from it.
class Generator {
 public:
  static void Seed(uint32_t state);
  static uint32_t State();
  // 0 .. bound-1; bound >= 1.
  static uint32_t Draw(uint32_t bound);
};

std::u16string XorByPosition(const std::u16string& text);
std::u16string EncodeSecret(const std::u16string& text, int32_t key);
std::u16string DecodeSecret(const std::u16string& digits, int32_t key);

// True when the text survives the stored form whatever the keys: every code unit below
// U+0300 and at most kMaxStoredPassword of them, so that after both XOR steps each code
// stays below 768 and keeps three digits. The length matters too: the XOR by position
// reaches the high byte from position 256 on, and the second pass scrambles 3 n digits.
inline constexpr size_t kMaxStoredPassword = 255;
bool CanStorePassword(const std::string& utf8);

// The stored password: scrambled with salt1, then with salt2; read back in reverse order.
std::string EncodePassword(const std::string& utf8, int32_t salt1, int32_t salt2);
std::string DecodePassword(const std::string& stored, int32_t salt1, int32_t salt2);

}  // namespace qm::settings
