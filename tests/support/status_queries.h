// Questions tests ask of the status log, shared by every test program (fakes or real plink):
// the lines without their "[hh:mm:ss MM/DD] " stamps, and whether a text was logged.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "ui/form.h"

namespace qm::test {

template <typename Program>
struct StatusQueries {
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const auto& l : Self().form.controls()["StatusMemo"].Lines())
      out.push_back(l.size() >= kStamp ? l.substr(kStamp) : l);
    return out;
  }
  bool Logged(const std::string& text) { return IndexOf(text) >= 0; }
  int Count(const std::string& text) {
    auto t = Texts();
    return static_cast<int>(std::count(t.begin(), t.end(), text));
  }
  bool LoggedContaining(const std::string& part) {
    for (const auto& t : Texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  // Index of the first line equal to `text`, or -1.
  int IndexOf(const std::string& text) {
    auto t = Texts();
    auto it = std::find(t.begin(), t.end(), text);
    return it == t.end() ? -1 : static_cast<int>(it - t.begin());
  }

 private:
  static constexpr size_t kStamp = 17;
  Program& Self() { return static_cast<Program&>(*this); }
};

}  // namespace qm::test
