// The 62 texts the program builds its messages from. Language files may replace any entry;
// every user reads the entry at the moment it builds its text.
#pragma once
#include <array>
#include <string>

namespace qm::settings {

class MessageTable {
 public:
  static constexpr int kSize = 62;
  // Entries 0 to 56 and 61; 57 to 60 have no built-in text.
  void SetBuiltIn();
  const std::string& operator[](int n) const { return entries_.at(static_cast<size_t>(n)); }
  // False (and nothing changes) for a number outside the table.
  bool Set(int n, const std::string& text);

 private:
  std::array<std::string, kSize> entries_;
};

}  // namespace qm::settings
