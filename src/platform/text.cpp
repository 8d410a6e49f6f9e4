/*
 * Trims, searches, splits, parses and converts strings, with no state kept between calls and no
 * use of the locale. Narrow text is handled as bytes, ASCII or UTF-8 as each function needs.
 * Trimming and integer parsing are templates behind a narrow and a UTF-16 overload, so both widths
 * follow the same rules. A failed parse comes back as an empty optional, while broken UTF-8 turns
 * into U+FFFD and the work goes on.
 */
#include "platform/text.h"

#include <type_traits>

namespace qm::platform {

// Bytes outside A to Z stay as they are, so UTF-8 sequences pass through intact.
std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Cuts everything up to and including the space (code 32) from both ends, tabs and line ends among
// it; text made only of these comes back empty.
template <typename S>
static S TrimImpl(const S& s) {
  size_t b = 0, e = s.size();
  // Through the unsigned type of the same width: bytes from 0x80 on are never blanks.
  using U = std::make_unsigned_t<typename S::value_type>;
  while (b < e && static_cast<U>(s[b]) <= 32) ++b;
  while (e > b && static_cast<U>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}
std::string TrimControl(const std::string& s) {
  return TrimImpl(s);
}
std::u16string TrimControl(const std::u16string& s) {
  return TrimImpl(s);
}

std::string ReplaceAll(std::string s, const std::string& what, const std::string& with) {
  if (what.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(what, pos)) != std::string::npos) {
    s.replace(pos, what.size(), with);
    // Steps over the inserted text, so replacing "a" with "aa" ends instead of matching its own
    // output.
    pos += with.size();
  }
  return s;
}

// Searches from the start after each removal, because joining the two sides can form a new match:
// taking "ab" out of "aabb" leaves "ab", then nothing.
std::string RemoveAllRepeated(std::string s, const std::string& what) {
  if (what.empty()) return s;
  size_t pos;
  while ((pos = s.find(what)) != std::string::npos) s.erase(pos, what.size());
  return s;
}

bool Contains(const std::string& s, const std::string& what) {
  return s.find(what) != std::string::npos;
}

// CR, LF and CRLF each end one line. Empty lines inside are kept, but a final line end adds none:
// "a\r\n\nb\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      out.push_back(cur);
      cur.clear();
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

// Accepts leading spaces, one sign, then decimal digits or hex after "$", "x" or "0x". Anything
// else, trailing spaces included, fails the whole parse.
template <typename S>
static std::optional<int32_t> ParseIntImpl(const S& s) {
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // A sign or hex prefix without digits is no number.
  if (i >= s.size()) return std::nullopt;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    uint32_t c = static_cast<uint32_t>(s[i]);
    int d;
    if (c >= '0' && c <= '9')
      d = static_cast<int>(c - '0');
    else if (hex && c >= 'a' && c <= 'f')
      d = static_cast<int>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F')
      d = static_cast<int>(c - 'A' + 10);
    else
      return std::nullopt;
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    // Checked at every digit, so v stays within 32 bits before the next multiplication and the
    // 64-bit sum cannot wrap, however long the input.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  // Hex names a 32-bit pattern, not a magnitude: "$FFFFFFFF" gives -1, where decimal 4294967295 is
  // refused below.
  if (hex) {
    uint32_t u = static_cast<uint32_t>(v);
    if (neg) u = 0u - u;
    return static_cast<int32_t>(u);
  }
  if (!neg && v > 2147483647ull) return std::nullopt;
  if (neg && v > 2147483648ull) return std::nullopt;
  // Negated in 64 bits, since 2147483648 has no positive int32_t form.
  int64_t r = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  return static_cast<int32_t>(r);
}

std::optional<int32_t> ParseInt(const std::string& s) {
  return ParseIntImpl(s);
}
std::optional<int32_t> ParseInt(const std::u16string& s) {
  return ParseIntImpl(s);
}

int32_t ParseIntOr(const std::string& s, int32_t fallback) {
  auto v = ParseInt(s);
  return v ? *v : fallback;
}

std::optional<int64_t> ParseDecimal(const std::string& s) {
  // Eighteen digits stay below 10^18, which int64_t holds, so the loop needs no overflow check.
  // Signs and blanks are refused.
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Makes text fit for display: control characters except tab, and malformed UTF-8, become U+FFFD.
// Line breaks are replaced too; PrintableLines keeps the CRLF ones.
std::string PrintableText(const std::string& s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t') || c == 0x7F)
        out += kReplacement;
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    // n stays 0 for a byte that cannot lead a sequence, such as a stray continuation byte or 0xC0.
    size_t n = 0;
    uint32_t cp = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2, cp = c & 0x1Fu, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3, cp = c & 0x0Fu, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4, cp = c & 0x07u, min = 0x10000;
    }
    size_t k = 1;
    for (; n && k < n && i + k < s.size(); ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) break;
      cp = (cp << 6) | (cc & 0x3Fu);
    }
    const bool whole = n && k == n;
    // Refuses overlong forms, surrogates, values past U+10FFFF and the controls U+0080 to U+009F.
    // E0 80 AF decodes to 0x2F, below the minimum 0x800, and yields one U+FFFD for its three
    // bytes.
    if (!whole || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) ||
        (cp >= 0x80 && cp < 0xA0)) {
      out += kReplacement;
      // A broken sequence gives up its lead byte only; what follows is looked at afresh.
      i += whole ? n : 1;
      continue;
    }
    out.append(s, i, n);
    i += n;
  }
  return out;
}

// Each CRLF becomes a single LF, added after the piece is cleaned; a lone CR or LF is replaced
// like other controls.
std::string PrintableLines(const std::string& s) {
  std::string out;
  size_t start = 0;
  for (size_t brk; (brk = s.find("\r\n", start)) != std::string::npos; start = brk + 2)
    out += PrintableText(s.substr(start, brk - start)) + "\n";
  return out + PrintableText(s.substr(start));
}

// Works in one pass over the input, so the "&" of an entity just written is not escaped again.
std::string EscapeMarkup(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

std::u16string Utf8ToUtf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    size_t n;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c >> 5) == 6) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c >> 4) == 14) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c >> 3) == 30) {
      cp = c & 0x07;
      n = 4;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (i + n > s.size()) {
      out.push_back(0xFFFD);
      break;
    }
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // A bad continuation byte costs the lead byte only; the bytes after it are decoded afresh.
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    i += n;
    // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which splits into D83D and
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // Joins a high surrogate with the low one right after it, the reverse of Utf8ToUtf16: D83D
    // DE00 gives U+1F600 again, written as four bytes.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace qm::platform
