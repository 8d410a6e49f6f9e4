// What every fuzz target shares: a failed property prints what broke and aborts, so that
// libFuzzer keeps the input that did it.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qm::fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* what,
                              const std::string& detail) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n%s\n", file, line, what, detail.c_str());
  std::abort();
}

// Bytes shown with everything outside printable ASCII escaped.
inline std::string Show(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof(buf), "\\x%02X", c);
      out += buf;
    }
  }
  return out + "\"";
}

}  // namespace qm::fuzz

#define QM_FUZZ_CHECK(cond, detail)                                     \
  do {                                                                  \
    if (!(cond)) ::qm::fuzz::Fail(__FILE__, __LINE__, #cond, (detail)); \
  } while (0)
