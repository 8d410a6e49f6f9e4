#include "ui/balloons.h"

namespace qm::ui {

BalloonBurst::Balloon BalloonBurst::Next(const std::string& text, int64_t now_ms) {
  const bool in_burst = last_ms_ && now_ms - *last_ms_ < kBurstMs;
  last_ms_ = now_ms;
  if (!in_burst) {
    first_ = text;
    return {text, false};
  }
  if (text == first_) return {text, true};
  return {first_ + "\n" + text, true};
}

}  // namespace qm::ui
