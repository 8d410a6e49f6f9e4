#include "ui/balloons.h"

#include <algorithm>

namespace qm::ui {

BalloonBurst::Balloon BalloonBurst::Next(const std::string& text, int64_t now_ms) {
  const bool in_burst = last_ms_ && now_ms - *last_ms_ < kBurstMs;
  last_ms_ = now_ms;
  const bool shown = std::find(lines_.begin(), lines_.end(), text) != lines_.end();
  if (!in_burst || (!shown && lines_.size() >= kMaxLines)) {
    // A balloon of its own: the one before keeps its lines where it is.
    lines_.assign(1, text);
    return {text, false};
  }
  if (!shown) lines_.push_back(text);
  std::string body;
  for (const std::string& line : lines_) body += (body.empty() ? "" : "\n") + line;
  return {body, true};
}

}  // namespace qm::ui
