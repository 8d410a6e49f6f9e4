// The figures that tell how well the link holds: the last round trip, the probes lost among
// the last twenty, how long the tunnel has been up and how often it was rebuilt since the
// program started. Main thread only; times come from the millisecond tick the caller passes.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "settings/message_table.h"

namespace qm::monitor {

class LinkHealth {
 public:
  static constexpr int kWindow = 20;

  // A session begins: its first stable tunnel is a build, not a rebuild.
  void SessionStarted();
  // The tunnel became stable.
  void TunnelUp(uint32_t now);
  // The client ended, or a new one is about to start.
  void TunnelDown();
  // An answer came back; empty for a round trip that could not be measured.
  void RoundTrip(std::optional<uint32_t> rtt_ms);
  // A probe ended, answered or lost.
  void ProbeEnded(bool answered);

  bool Up() const { return up_; }
  int Rebuilds() const { return rebuilds_; }
  int Lost() const;
  int Probes() const { return static_cast<int>(window_.size()); }
  std::optional<uint32_t> LastRoundTrip() const { return last_rtt_; }
  // Milliseconds since the tunnel became stable; 0 while it is down. Counted in steps, so a
  // tunnel that stays up longer than the tick's wrap (49.7 days) still reads right as long as
  // it is asked at least once in that time.
  uint64_t UpMs(uint32_t now);

  // " · loss 1/20 · up 1h 02m · rebuilt 2x": what the tray hint adds after the probe result.
  std::string HintSuffix(uint32_t now,
                         const settings::MessageTable& m = settings::MessageTable::BuiltIn());
  // "last round trip 31 ms, loss 1/20, up 1h 02m, rebuilt 2x" for a status line.
  std::string Summary(uint32_t now,
                      const settings::MessageTable& m = settings::MessageTable::BuiltIn());

  // "45s", "12m 05s", "1h 02m", "3d 04h".
  static std::string Duration(uint64_t ms);

 private:
  std::deque<bool> window_;  // true: lost
  std::optional<uint32_t> last_rtt_;
  bool up_ = false;
  bool built_in_session_ = false;
  int rebuilds_ = 0;
  uint32_t last_tick_ = 0;
  uint64_t up_ms_ = 0;
};

}  // namespace qm::monitor
