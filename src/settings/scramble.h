// The reversible scrambling of stored passwords and of texts the program carries. The
// stored password is a file format: the generator and its constants must never change, or
// settings written by one build stop reading back in another.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace qm::settings {

// The one program-wide generator, seeded from the clock at start-up; the salts are drawn
// from it. Scrambling uses a generator of its own and leaves this one alone.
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

// True when the text survives the stored form whatever the keys: well-formed UTF-8, every
// code unit below U+0300, so that after both XOR steps each code stays below 768 and keeps
// three digits, and at most kMaxStoredPassword of them: the stored form takes 9 digits a
// character and a settings value reads back only 2047 characters (227 * 9 = 2043).
inline constexpr size_t kMaxStoredPassword = 227;
bool CanStorePassword(const std::string& utf8);

// The stored password: scrambled with salt1, then with salt2; read back in reverse order.
std::string EncodePassword(const std::string& utf8, int32_t salt1, int32_t salt2);
std::string DecodePassword(const std::string& stored, int32_t salt1, int32_t salt2);

}  // namespace qm::settings
