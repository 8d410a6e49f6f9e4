// Small text helpers shared by every layer: ASCII case mapping, line splitting, the lenient
// integer grammar that settings, language files and stored secrets are read with, and
// UTF-8/UTF-16 conversion for the parts that work on 16-bit code units.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform {

std::string AsciiLower(std::string s);
std::string AsciiUpper(std::string s);
// Removes characters with codes 0 to 32 from both ends.
std::string TrimControl(const std::string& s);
std::u16string TrimControl(const std::u16string& s);
// Every occurrence of `what` replaced by `with` (left to right, non-overlapping).
std::string ReplaceAll(std::string s, const std::string& what, const std::string& with);
// Removes `what` repeatedly until none is left (so removals that create a new match go too).
std::string RemoveAllRepeated(std::string s, const std::string& what);
bool Contains(const std::string& s, const std::string& what);

// Memo lines: split on CR LF, LF or CR; a final line break does not start another line.
std::vector<std::string> SplitLines(const std::string& text);
std::string JoinLines(const std::vector<std::string>& lines);

// The lenient integer grammar: optional leading blanks, optional sign, then decimal digits,
// or hexadecimal digits after "$", "x", "X", "0x" or "0X". Nothing may follow. Decimal must
// fit a signed 32-bit value; hexadecimal may use all 32 bits (it wraps into the sign).
std::optional<int32_t> ParseInt(const std::string& s);
std::optional<int32_t> ParseInt(const std::u16string& s);
int32_t ParseIntOr(const std::string& s, int32_t fallback);
// Plain decimal digits only (what a numeric field holds), no sign, no blanks.
std::optional<int64_t> ParseDecimal(const std::string& s);

// Text that came from outside (a server's banner through the client) made safe to show:
// C0 controls but TAB, DEL, C1 controls (U+0080 to U+009F) and bytes that are not well-formed
// UTF-8 (overlong forms, surrogates, beyond U+10FFFF) each become U+FFFD, so no terminal,
// log viewer or widget reads an escape sequence out of it.
std::string PrintableText(const std::string& s);
// The same for a text of the program's own whose line breaks are its own (a language file's
// "|" reads as CR LF): each CR LF becomes one "\n", everything between them is made safe as
// PrintableText makes it. A lone CR or LF is still replaced.
std::string PrintableLines(const std::string& s);
// The text with &, < and > written as entities, for a receiver that reads markup.
std::string EscapeMarkup(const std::string& s);

std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const std::u16string& s);

}  // namespace qm::platform
