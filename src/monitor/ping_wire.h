// The probe line that travels through the tunnel: "PING" + sequence + "|" + tick + CR LF,
// and the reading of an answer into the result shown in the caption and the tray hint.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace qm::monitor {

std::string ProbeLine(int32_t sequence, uint32_t tick);
// The sequence after `current`: 1 .. 2147483646, wrapping to 1.
int32_t NextSequence(int32_t current);
// Where a tunnel's sequence starts: a value drawn from the kernel's random source (0 ..
// 2147483645), so that no one can tell the next probe's number before it is sent.
int32_t RandomSequenceStart();

struct PingReply {
  bool is_ping = false;            // false: not an answer at all, ignore it
  bool readable = false;           // false: the time field is no number
  std::string result;              // " [ping: 7 rtt: 31ms]"
  std::optional<uint32_t> rtt_ms;  // empty when shown as "?"
};
// `now` is the tick when the answer was taken.
PingReply ParsePingReply(const std::string& text, uint32_t now);
// The result as the user sees it: " [ping: N rtt: Xms]" with N the probe's count in the
// session, from 1 (the wire's number starts anywhere and means nothing to a user).
std::string ProbeResult(uint64_t number, std::optional<uint32_t> rtt_ms);

}  // namespace qm::monitor
