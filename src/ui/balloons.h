// The texts of the balloons (desktop notifications) in a burst. A failing client often reports
// its cause and then its end ("Connection refused", then "SSH connection was terminated
// unexpectedly"): the later balloon replaces the earlier one on the screen, so it carries the
// first cause along and the user still sees why.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace qm::ui {

class BalloonBurst {
 public:
  // Balloons less than this far apart belong to one burst.
  static constexpr int64_t kBurstMs = 10000;

  struct Balloon {
    std::string body;
    bool replaces_previous = false;  // shown in place of the burst's previous balloon
  };
  // The balloon for `text` shown at `now_ms` (a steady clock): alone, or in a burst with the
  // burst's first cause above it.
  Balloon Next(const std::string& text, int64_t now_ms);

 private:
  std::optional<int64_t> last_ms_;
  std::string first_;
};

}  // namespace qm::ui
