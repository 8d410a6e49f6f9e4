// The scrambler is a file format: stored passwords written by one build must read back in
// another. The known-answer vectors below were worked out by hand from the algorithm (a
// linear congruential generator with multiplier 134775813, reverse, XOR by position, XOR by
// draw + 1, three decimal digits per code), independently of this implementation.
#include "settings/scramble.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/text.h"

namespace qm::settings {
namespace {

constexpr int32_t kMaxKey = std::numeric_limits<int32_t>::max();
constexpr int32_t kMinKey = std::numeric_limits<int32_t>::min();

std::u16string U16(const std::string& utf8) {
  return platform::Utf8ToUtf16(utf8);
}

bool AllDigits(const std::u16string& s) {
  for (char16_t c : s)
    if (c < u'0' || c > u'9') return false;
  return true;
}

TEST(GeneratorTest, FirstDrawsFromStateZero) {
  Generator::Seed(0);
  std::vector<uint32_t> draws;
  for (int i = 0; i < 5; ++i) draws.push_back(Generator::Draw(254));
  EXPECT_EQ(draws, (std::vector<uint32_t>{0, 7, 218, 51, 69}));
}

TEST(GeneratorTest, StateAdvancesByTheMultiplierModulo2To32) {
  Generator::Seed(0);
  Generator::Draw(1);
  EXPECT_EQ(Generator::State(), 1u);
  Generator::Draw(1);
  EXPECT_EQ(Generator::State(), 134775814u);
  Generator::Seed(0xFFFFFFFFu);
  Generator::Draw(1);
  // 0xFFFFFFFF * 134775813 + 1 wraps to 1 - 134775813.
  EXPECT_EQ(Generator::State(), static_cast<uint32_t>(1u - 134775813u));
}

TEST(GeneratorTest, SaltSizedDrawsUseTheUpperHalfOfTheProduct) {
  Generator::Seed(12345);
  EXPECT_EQ(Generator::Draw(2147482747u), 827533619u);
  EXPECT_EQ(Generator::Draw(2147482747u), 621383622u);
}

TEST(GeneratorTest, DrawsStayBelowTheBound) {
  Generator::Seed(987654321u);
  for (uint32_t bound : {1u, 2u, 254u, 2147482747u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(bound);
    for (int i = 0; i < 1000; ++i) ASSERT_LT(Generator::Draw(bound), bound);
  }
}

TEST(XorByPositionTest, DogAndEmdMapToEachOther) {
  EXPECT_EQ(XorByPosition(u"dog"), (std::u16string{101, 109, 100}));
  EXPECT_EQ(XorByPosition(u"dog"), u"emd");
  EXPECT_EQ(XorByPosition(u"emd"), u"dog");
}

TEST(XorByPositionTest, IsItsOwnInverseOnSixteenBitUnits) {
  std::u16string long_text;
  for (int i = 0; i < 600; ++i) long_text += static_cast<char16_t>(0x20 + (i * 37) % 0x2E0);
  const std::u16string texts[] = {u"", u"a", u"https://quillmarsh.org/", u"\u00e9\u02ff\uffff",
                                  long_text};
  for (const auto& t : texts) {
    SCOPED_TRACE(platform::Utf16ToUtf8(t));
    const std::u16string x = XorByPosition(t);
    ASSERT_EQ(x.size(), t.size());
    EXPECT_EQ(XorByPosition(x), t);
  }
  // Position 300 reaches into the high byte.
  EXPECT_EQ(XorByPosition(long_text)[299], static_cast<char16_t>(long_text[299] ^ 300));
}

TEST(EncodeSecretTest, KnownAnswers) {
  EXPECT_EQ(EncodeSecret(u"dog", 0), u"126232134");
  EXPECT_EQ(EncodeSecret(u"Quillmarsh", 42), u"200092239190106059066122091213");
  EXPECT_EQ(EncodeSecret(U16("h\xC3\xA9llo"), -7), u"022221106076013");
}

TEST(EncodeSecretTest, StoredPasswordKnownAnswer) {
  // "secret" with PasswordSalt1 = 1000 and PasswordSalt2 = 2000.
  const std::string stored = "100125034020220082129233013211141131190187085168101021";
  EXPECT_EQ(EncodeSecret(u"secret", 1000), u"228202000145006226");
  EXPECT_EQ(EncodePassword("secret", 1000, 2000), stored);
  EXPECT_EQ(DecodePassword(stored, 1000, 2000), "secret");
}

TEST(EncodeSecretTest, EmptyTextGivesEmptyForm) {
  EXPECT_EQ(EncodeSecret(u"", 5), u"");
  EXPECT_EQ(EncodePassword("", 5, 6), "");
}

TEST(GeneratorTest, ScramblingLeavesTheSharedGeneratorWhereItWas) {
  // Each scrambling seeds a generator of its own from length and key; the shared one, which
  // the salts are drawn from, keeps the clock's seed however much is scrambled before a save.
  Generator::Seed(999);
  Generator::Draw(2147482747u);
  const uint32_t before = Generator::State();
  EXPECT_EQ(EncodeSecret(u"", 5), u"");
  EXPECT_EQ(EncodeSecret(u"password", 1000), EncodeSecret(u"password", 1000));
  EXPECT_EQ(DecodeSecret(EncodeSecret(u"password", 7), 7), u"password");
  EXPECT_EQ(DecodePassword(EncodePassword("secret", 1000, 2000), 1000, 2000), "secret");
  EXPECT_EQ(DecodeSecret(u"", 3), u"\n");
  EXPECT_EQ(Generator::State(), before);
  const uint32_t next = Generator::Draw(2147482747u);
  Generator::Seed(999);
  Generator::Draw(2147482747u);
  EXPECT_EQ(Generator::Draw(2147482747u), next);
}

TEST(DecodeSecretTest, EmptyInputSpecialCases) {
  EXPECT_EQ(DecodeSecret(u"", 0), u"\n");
  EXPECT_EQ(DecodeSecret(u"", 12345), u"\n");
  EXPECT_EQ(DecodeSecret(u"\n", 0), u"\n\r\n\r\n\r");
  // An empty licence piece, deciphered twice, is one paragraph break.
  EXPECT_EQ(DecodeSecret(DecodeSecret(u"", 0), 0), u"\n\r\n\r\n\r");
}

TEST(DecodeSecretTest, SevenDigitsAreGroupsOfThreeThreeAndOne) {
  const int32_t key = 77;
  const std::u16string text = DecodeSecret(u"1234567", key);
  ASSERT_EQ(text.size(), 3u);
  // Encoding the text again writes the last group, 7, with its leading zeros.
  EXPECT_EQ(EncodeSecret(text, key), u"123456007");
}

TEST(DecodeSecretTest, GroupsUseTheLenientIntegerGrammar) {
  const int32_t key = 3;
  const std::u16string plain = DecodeSecret(u"065066", key);
  EXPECT_EQ(DecodeSecret(u" 65066", key), plain);
  EXPECT_EQ(DecodeSecret(u"$41066", key), plain);
  EXPECT_EQ(DecodeSecret(u"x41066", key), plain);
  EXPECT_EQ(DecodeSecret(u"+65066", key), plain);
}

TEST(DecodeSecretTest, UnreadableGroupEndsDecodingWithRawCodes) {
  struct Case {
    std::u16string digits;
    std::u16string want;
  };
  const Case cases[] = {
      {u"abc", u""},
      {u"001abc002", std::u16string(1, char16_t{1})},
      {u"065066x", u"AB"},                // a lone "x" is no number
      {u"0650661 2", u"AB"},              // "1 2" has a blank inside
      {u"100200300 ", u"d\u00c8\u012c"},  // a last group of one blank
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.digits));
    EXPECT_EQ(DecodeSecret(c.digits, 9), c.want);
  }
}

TEST(DecodeSecretTest, GroupValuesKeepTheirLowSixteenBits) {
  // "-01" reads as -1, which as a code unit is 0xFFFF; decoding then XORs it as usual.
  const std::u16string decoded = DecodeSecret(u"-01", 0);
  ASSERT_EQ(decoded.size(), 1u);
  // From seed 1 the first draw with bound 254 is 7: 0xFFFF ^ 8, then ^ position 1.
  EXPECT_EQ(decoded[0], static_cast<char16_t>(0xFFFF ^ 8 ^ 1));
}

TEST(SecretRoundTripTest, TextsAndKeys) {
  std::u16string long_text;
  for (int i = 0; i < 100; ++i) long_text += static_cast<char16_t>(0x21 + i);
  const std::u16string texts[] = {
      u"a",
      u"password",
      u"with blanks and = signs; \"quotes\"",
      U16("\xC3\xA9t\xC3\xA9 \xC3\xB1"
          "and\xC3\xBA \xC3\x9F"),  // été ñandú ß
      u"\u0100\u017f\u02af\u02ff",  // highest storable codes
      std::u16string{0, 1, 9, 10, 13, 99, 100, 255},
      long_text,
  };
  const int32_t keys[] = {0, 1, -1, 2, 123456789, 2147482746, kMaxKey, kMinKey};
  for (const auto& text : texts) {
    for (int32_t key : keys) {
      SCOPED_TRACE(platform::Utf16ToUtf8(text) + " key " + std::to_string(key));
      const std::u16string form = EncodeSecret(text, key);
      EXPECT_EQ(form.size(), 3 * text.size());
      EXPECT_TRUE(AllDigits(form));
      EXPECT_EQ(DecodeSecret(form, key), text);
    }
  }
}

TEST(SecretRoundTripTest, DifferentKeysGiveDifferentForms) {
  EXPECT_NE(EncodeSecret(u"password", 1), EncodeSecret(u"password", 2));
  EXPECT_NE(EncodeSecret(u"password", 1), EncodeSecret(u"password", 1000001));
  // A wrong key decodes without complaint, to other text.
  const std::u16string form = EncodeSecret(u"password", 1);
  EXPECT_NE(DecodeSecret(form, 2), u"password");
}

TEST(SecretRoundTripTest, OverflowingOrNegativeSeedUsesTheLargestPositiveSeed) {
  const std::u16string text = u"tunnel";  // length 6
  // length + key = 2147483647 exactly: the largest seed reached without overflow.
  const std::u16string reference = EncodeSecret(text, kMaxKey - 6);
  struct Case {
    const char* why;
    int32_t key;
  };
  const Case cases[] = {
      {"sum wraps past 2^31", kMaxKey},
      {"sum wraps by one", kMaxKey - 5},
      {"negative key, negative sum", -100},
      {"most negative key", kMinKey},
      {"sum of minus one", -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::u16string form = EncodeSecret(text, c.key);
    EXPECT_EQ(form, reference);
    EXPECT_EQ(DecodeSecret(form, c.key), text);
  }
  // A negative key whose sum with the length is not negative is an ordinary seed.
  for (int32_t key : {-6, -5}) {
    SCOPED_TRACE(key);
    EXPECT_NE(EncodeSecret(text, key), reference);
    EXPECT_EQ(DecodeSecret(EncodeSecret(text, key), key), text);
  }
}

TEST(StoredPasswordTest, CanStoreOnlyWhatTheFormCanHold) {
  struct Case {
    std::string utf8;
    bool storable;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC3\xA9t\xC3\xA9", true},  // U+00E9
      {"\xCB\xBF", true},           // U+02FF
      {"\xCC\x80", false},          // U+0300
      {"pass\xCC\x81word", false},  // combining acute accent
      {"\xE2\x82\xAC", false},      // euro sign
      {"\xF0\x9F\x94\x91", false},  // outside the BMP: surrogates
      {std::string(227, 'a'), true},
      {std::string(226, 'a') + "\xCB\xBF", true},
      {std::string(228, 'a'), false},  // 2052 digits: more than a settings value reads back
      {std::string(227, 'a') + "\xC3\xA9", false},
      {std::string(255, 'a'), false},
      {std::string(256, 'a'), false},  // positions from 256 on reach the high byte
      // Malformed UTF-8 would read back as other text.
      {"\xC0\x80", false},          // over-long NUL
      {"pw\xC1\xBF", false},        // over-long DEL
      {"\xE0\x80\xAF", false},      // three-byte over-long "/"
      {"\xF0\x80\x80\xA1", false},  // four-byte over-long "!"
      {"pw\xC3", false},            // cut short at the end
      {"\xC3(", false},             // cut short before another character
      {"\x80", false},              // a lone continuation byte
      {"\xFF", false},
      {"\xED\xA0\x80", false},  // an encoded surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8.size() > 20 ? std::to_string(c.utf8.size()) + " characters" : c.utf8);
    EXPECT_EQ(CanStorePassword(c.utf8), c.storable);
  }
}

TEST(StoredPasswordTest, EveryStorableTextRoundTripsWhateverTheSalts) {
  std::string widest;  // 227 code units of U+02FF, the worst case the form must hold
  for (int i = 0; i < 227; ++i) widest += "\xCB\xBF";
  const std::string texts[] = {"secret", "\xC3\xA9t\xC3\xA9 \xC3\xB1", std::string(227, '~'),
                               widest};
  const int32_t salts[] = {0, 1, 7, 65535, 123456789, 2147482746};
  for (const auto& text : texts) {
    ASSERT_TRUE(CanStorePassword(text));
    for (int32_t s1 : salts)
      for (int32_t s2 : salts) {
        SCOPED_TRACE(std::to_string(text.size()) + " bytes, salts " + std::to_string(s1) + "/" +
                     std::to_string(s2));
        const std::string stored = EncodePassword(text, s1, s2);
        ASSERT_EQ(platform::Utf8ToUtf16(stored).size(), 9 * platform::Utf8ToUtf16(text).size());
        ASSERT_EQ(DecodePassword(stored, s1, s2), text);
      }
  }
}

TEST(StoredPasswordTest, TooLongPasswordWouldBeGarbled) {
  // Why no more than 255 characters could ever be stored, even without the 2047 characters
  // a settings value reads back: the second pass scrambles 3 n digits, and positions of 768
  // and more push codes past 999, which the three-digit form cannot hold.
  const std::string text(300, 'a');
  EXPECT_NE(DecodePassword(EncodePassword(text, 1, 1), 1, 1), text);
}

}  // namespace
}  // namespace qm::settings
