// The shared text helpers: the lenient integer grammar that settings, language files and
// stored secrets are read with, memo line splitting, and the UTF-8/UTF-16 conversion the
// scrambler depends on.
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {
namespace {

struct IntCase {
  const char* text;
  std::optional<int32_t> want;
};

TEST(ParseIntTest, LenientGrammar) {
  const IntCase cases[] = {
      {"0", 0},
      {"42", 42},
      {"  42", 42},
      {"+7", 7},
      {"-8", -8},
      {"007", 7},
      {"$1F", 31},
      {"$1f", 31},
      {"0x1f", 31},
      {"0X10", 16},
      {"x1F", 31},
      {"X10", 16},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"$FFFFFFFF", -1},
      {"0x80000000", std::numeric_limits<int32_t>::min()},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"$100000000", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"0x", std::nullopt},
      {"12 ", std::nullopt},
      {"1.5", std::nullopt},
      {"12abc", std::nullopt},
      {"abc", std::nullopt},
      {"yes", std::nullopt},
      {"true", std::nullopt},
      {"1F", std::nullopt},
      {"$1G", std::nullopt},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    EXPECT_EQ(ParseInt(std::string(c.text)), c.want);
    const std::string narrow = c.text;
    EXPECT_EQ(ParseInt(std::u16string(narrow.begin(), narrow.end())), c.want);
  }
}

TEST(ParseIntTest, WideDigitsBeyondAsciiAreNotDigits) {
  // A code unit whose low byte is a digit must not pass for one.
  std::u16string s = u"1";
  s += static_cast<char16_t>(0x0100 + '2');
  EXPECT_EQ(ParseInt(s), std::nullopt);
}

TEST(ParseIntTest, ParseIntOrFallsBackOnlyForNonNumbers) {
  EXPECT_EQ(ParseIntOr("$20", 5), 32);
  EXPECT_EQ(ParseIntOr("0", 5), 0);
  EXPECT_EQ(ParseIntOr("five", 5), 5);
  EXPECT_EQ(ParseIntOr("", -3), -3);
}

TEST(ParseDecimalTest, PlainDigitsOnly) {
  EXPECT_EQ(ParseDecimal("65535"), 65535);
  EXPECT_EQ(ParseDecimal("0"), 0);
  EXPECT_EQ(ParseDecimal("86400"), 86400);
  for (const char* bad :
       {"", " 1", "1 ", "+1", "-1", "$10", "0x10", "1e3", "123456789012345678901"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ParseDecimal(bad), std::nullopt);
  }
}

TEST(SplitLinesTest, AnyLineEndAndNoPhantomLastLine) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"a\nb\rc\r\nd", {"a", "b", "c", "d"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\r\r\nb", {"a", "", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    EXPECT_EQ(SplitLines(c.text), c.lines);
  }
}

TEST(SplitLinesTest, JoinLinesIsTheInverseForLineLists) {
  const std::vector<std::string> lines = {"8080:localhost:80", "", "#comment", "x"};
  EXPECT_EQ(JoinLines(lines), "8080:localhost:80\n\n#comment\nx");
  EXPECT_EQ(SplitLines(JoinLines(lines)), lines);
}

TEST(TextCaseTest, AsciiCaseMappingLeavesOtherBytesAlone) {
  EXPECT_EQ(AsciiLower("WORK-Profile_9"), "work-profile_9");
  EXPECT_EQ(AsciiUpper("work-Profile_9"), "WORK-PROFILE_9");
  // "Ä" in UTF-8 must not be touched byte by byte.
  EXPECT_EQ(AsciiLower("\xC3\x84X"), "\xC3\x84x");
}

TEST(TextTrimTest, TrimControlRemovesCodesUpTo32AtBothEnds) {
  EXPECT_EQ(TrimControl(std::string("\t \r\n a b \x01\x1f ")), "a b");
  EXPECT_EQ(TrimControl(std::string(" \t ")), "");
  EXPECT_EQ(TrimControl(std::u16string(u"\u0009 x\u00A0 ")), u"x\u00A0");
}

TEST(TextReplaceTest, ReplaceAllAndRemoveAllRepeated) {
  EXPECT_EQ(ReplaceAll("/opt/q/plink /opt/q/key", "/opt/q/", ""), "plink key");
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  // Removing "ab" from "aabb" leaves a new "ab", which goes too.
  EXPECT_EQ(RemoveAllRepeated("aabb", "ab"), "");
  EXPECT_EQ(ReplaceAll("aabb", "ab", ""), "ab");
  EXPECT_TRUE(Contains("Access denied", "denied"));
  EXPECT_FALSE(Contains("Access denied", "Denied"));
}

TEST(Utf16Test, RoundTripsAcrossEveryEncodingLength) {
  const std::string texts[] = {
      "",
      "plain ASCII",
      "caf\xC3\xA9 \xC3\xB1"
      "and\xC3\xBA",           // two-byte sequences
      "\xE2\x82\xAC 20",       // euro sign, three bytes
      "\xF0\x9F\x94\x91 key",  // U+1F511, a surrogate pair in UTF-16
      "\xCA\xAF\xCC\x80",      // U+02AF, U+0300
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(t)), t);
  }
  EXPECT_EQ(Utf8ToUtf16("\xC3\xA9"), std::u16string(1, char16_t{0xE9}));
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x94\x91"), (std::u16string{char16_t{0xD83D}, char16_t{0xDD11}}));
}

TEST(Utf16Test, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(Utf8ToUtf16("a\xFF"
                        "b"),
            (std::u16string{u'a', char16_t{0xFFFD}, u'b'}));
  // A sequence cut short at the end of the text.
  EXPECT_EQ(Utf8ToUtf16("a\xE2\x82"), (std::u16string{u'a', char16_t{0xFFFD}}));
}

TEST(PrintableTextTest, ControlsAndBrokenUtf8BecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain text \xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91",
       "plain text \xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91"},
      {"a\tb", "a\tb"},                // TAB stays
      {"\x1b[31mred", r + "[31mred"},  // C0: ESC
      {std::string("a\0b\x07\x08\r\n", 7), "a" + r + "b" + r + r + r + r},
      {"\x7f", r},  // DEL
      {"\xC2\x80\xC2\x9B"
       "1m\xC2\x9F\xC2\xA0",
       r + r + "1m" + r + "\xC2\xA0"},  // C1, then NBSP
      {"\x9b"
       "1m",
       r + "1m"},                           // a lone byte of the C1 range
      {"\xC0\x9B\xC1\xBF", r + r + r + r},  // overlong two-byte forms
      {"\xE0\x80\x9B", r},                  // overlong three-byte ESC
      {"\xF0\x80\x80\x9B", r},              // overlong four-byte ESC
      {"\xED\xA0\x80", r},                  // a surrogate
      {"\xF4\x90\x80\x80", r},              // beyond U+10FFFF
      {"\xF5\x80", r + r},
      {"ok\xE2\x82", "ok" + r + r},  // cut short at the end
      {"\xE2\x1b[", r + r + "["},    // cut short by a control
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in));
    EXPECT_EQ(PrintableText(c.in), c.want);
  }
}

TEST(EscapeMarkupTest, TagsAndEntitiesAreShownNotRead) {
  EXPECT_EQ(EscapeMarkup("<a href=\"x\">&amp;</a> ok"),
            "&lt;a href=\"x\"&gt;&amp;amp;&lt;/a&gt; ok");
}

}  // namespace
}  // namespace qm::platform
