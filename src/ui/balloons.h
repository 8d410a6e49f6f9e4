// The texts of the balloons (desktop notifications) in a burst. A failing client often reports
// its cause and then its end ("Connection refused", then "SSH connection was terminated
// unexpectedly"), and a reconnection may fail again soon after: a later balloon replaces the
// earlier one on the screen, so it carries every line the earlier one showed and the user
// still sees each cause. A burst that would grow too long starts a new balloon instead.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::ui {

class BalloonBurst {
 public:
  // Balloons less than this far apart belong to one burst.
  static constexpr int64_t kBurstMs = 10000;
  // The most lines one balloon shows.
  static constexpr size_t kMaxLines = 4;

  struct Balloon {
    std::string body;
    bool replaces_previous = false;  // shown in place of the burst's previous balloon
  };
  // The balloon for `text` shown at `now_ms` (a steady clock): alone, or in a burst below the
  // lines of the balloon it replaces.
  Balloon Next(const std::string& text, int64_t now_ms);

 private:
  std::optional<int64_t> last_ms_;
  std::vector<std::string> lines_;  // the lines the burst's balloon shows, oldest first
};

}  // namespace qm::ui
