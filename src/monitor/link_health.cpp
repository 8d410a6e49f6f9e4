/*
 * Turns probe outcomes and tunnel changes into running figures, and words them through the message
 * table. Uptime grows only when UpMs is called, which both text builders do while the tunnel is
 * up, so they change state. The loss window, last round trip and rebuild count outlive a tunnel
 * going down.
 */
#include "monitor/link_health.h"

#include <algorithm>
#include <cstdio>

namespace qm::monitor {

void LinkHealth::SessionStarted() {
  built_in_session_ = false;
  TunnelDown();
}

void LinkHealth::TunnelUp(uint32_t now) {
  // TunnelDown leaves the flag set, so three calls after one SessionStarted add two rebuilds.
  if (built_in_session_) ++rebuilds_;
  built_in_session_ = true;
  up_ = true;
  up_ms_ = 0;
  last_tick_ = now;
}

void LinkHealth::TunnelDown() {
  up_ = false;
  up_ms_ = 0;
}

void LinkHealth::RoundTrip(std::optional<uint32_t> rtt_ms) {
  if (rtt_ms) last_rtt_ = rtt_ms;
}

void LinkHealth::ProbeEnded(bool answered) {
  window_.push_back(!answered);
  // One entry enters per call, so dropping one keeps the limit.
  if (window_.size() > kWindow) window_.pop_front();
}

int LinkHealth::Lost() const {
  return static_cast<int>(std::count(window_.begin(), window_.end(), true));
}

uint64_t LinkHealth::UpMs(uint32_t now) {
  if (!up_) return 0;
  // Unsigned subtraction survives the tick's wrap: from 0xFFFFFFF0 to 0x10 gives 32.
  up_ms_ += static_cast<uint32_t>(now - last_tick_);
  last_tick_ = now;
  return up_ms_;
}

std::string LinkHealth::Duration(uint64_t ms) {
  const uint64_t s = ms / 1000;
  char buf[48];
  // Smaller units are cut, not rounded: 3725000 ms is 3725 s, shown as "1h 02m".
  if (s < 60)
    std::snprintf(buf, sizeof buf, "%llus", static_cast<unsigned long long>(s));
  else if (s < 3600)
    std::snprintf(buf, sizeof buf, "%llum %02llus", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  else if (s < 86400)
    std::snprintf(buf, sizeof buf, "%lluh %02llum", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60));
  else
    std::snprintf(buf, sizeof buf, "%llud %02lluh", static_cast<unsigned long long>(s / 86400),
                  static_cast<unsigned long long>(s / 3600 % 24));
  return buf;
}

namespace {

std::string Loss(const LinkHealth& h, const settings::MessageTable& m) {
  return m.Format(282, {std::to_string(h.Lost()), std::to_string(h.Probes())});
}

}  // namespace

std::string LinkHealth::HintSuffix(uint32_t now, const settings::MessageTable& m) {
  std::string s;
  // Figures with nothing to tell are left out here, whereas Summary always gives all four.
  if (Probes() > 0) s += " \u00b7 " + Loss(*this, m);
  if (up_) s += " \u00b7 " + m.Format(283, {Duration(UpMs(now))});
  if (rebuilds_ > 0) s += " \u00b7 " + m.Format(284, {std::to_string(rebuilds_)});
  return s;
}

std::string LinkHealth::Summary(uint32_t now, const settings::MessageTable& m) {
  std::string s = last_rtt_ ? m.Format(285, {std::to_string(*last_rtt_)}) : m[286];
  s += ", " + Loss(*this, m);
  s += ", " + (up_ ? m.Format(283, {Duration(UpMs(now))}) : m[287]);
  s += ", " + m.Format(284, {std::to_string(rebuilds_)});
  return s;
}

}  // namespace qm::monitor
