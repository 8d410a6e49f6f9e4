#include "app/carried_texts.h"

#include <cstdio>

#include "app/startup.h"
#include "platform/text.h"
#include "settings/scramble.h"

namespace qm::app {

using settings::DecodeSecret;
using settings::XorByPosition;

std::string LicenseText() {
  std::u16string text;
  for (const LicensePiece& p : kLicensePieces) {
    std::string d = p.digits;
    text += DecodeSecret(DecodeSecret(std::u16string(d.begin(), d.end()), p.key1), p.key2);
  }
  // An empty piece deciphers to the LF CR LF CR LF CR paragraph break; shown as one blank line.
  return platform::ReplaceAll(platform::Utf16ToUtf8(text), "\n\r\n\r\n\r", "\n\n");
}

std::string VersionText() {
  return platform::Utf16ToUtf8(XorByPosition(kVersionScrambled));
}
std::string HomepageAddress() {
  return platform::Utf16ToUtf8(XorByPosition(kHomepageScrambled));
}

std::optional<int> AnswerInfoOption(const std::vector<std::string>& args, const char* program,
                                    const std::string& usage) {
  if (args.size() != 1) return std::nullopt;
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs((TerminalText(usage) + "\n").c_str(), stdout);
    return 0;
  }
  if (args[0] == "--version") {
    std::printf("%s %s\n", program, VersionText().c_str());
    return 0;
  }
  return std::nullopt;
}

}  // namespace qm::app
