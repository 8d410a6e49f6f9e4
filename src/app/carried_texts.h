// Texts the program carries scrambled (generated at build time from LICENSE and the
// project settings) and their plain forms.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::app {

struct LicensePiece {
  const char* digits;
  int32_t key1;
  int32_t key2;
};
extern const LicensePiece kLicensePieces[23];
extern const char16_t kVersionScrambled[];   // zero-terminated
extern const char16_t kHomepageScrambled[];  // zero-terminated

inline constexpr const char* kPuttyWebPage = "https://www.chiark.greenend.org.uk/~sgtatham/putty/";

// The licence text: each piece deciphered with its first key, then with its second.
std::string LicenseText();
std::string VersionText();
std::string HomepageAddress();

// The small programs' "--help" (or "-h") and "--version" as their only argument: printed on
// standard output, and the exit status to end with; nullopt for any other command line.
// `usage` is the program's message table entry.
std::optional<int> AnswerInfoOption(const std::vector<std::string>& args, const char* program,
                                    const std::string& usage);

}  // namespace qm::app
