/*
 * Builds the probe text and turns an answer into a round-trip time and display string. The send
 * tick travels inside the probe, so ParsePingReply needs no record of sent probes: it subtracts
 * the echoed tick from `now`. RandomSequenceStart gives a first number and NextSequence advances
 * it.
 */
#include "monitor/ping_wire.h"

#include <sys/random.h>

#include <chrono>
#include <random>

#include "platform/text.h"

namespace qm::monitor {

std::string ProbeLine(int32_t sequence, uint32_t tick) {
  return "PING" + std::to_string(sequence) + "|" + std::to_string(tick) + "\r\n";
}

int32_t NextSequence(int32_t current) {
  int64_t next = static_cast<int64_t>(current) + 1;
  // The sum is 64-bit because 2147483647 + 1 would overflow int32_t; 2147483646 and 2147483647
  // both lead to 1.
  return next > 2147483646 ? 1 : static_cast<int32_t>(next);
}

int32_t RandomSequenceStart() {
  uint32_t r = 0;
  if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
    // Only before the kernel's pool is ready, early at boot.
    std::random_device device;
    r = device() ^
        static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return static_cast<int32_t>(r % 2147483646u);
}

PingReply ParsePingReply(const std::string& text, uint32_t now) {
  PingReply r;
  std::string t = platform::TrimControl(text);
  if (t.compare(0, 4, "PING") != 0) return r;
  r.is_ping = true;
  t.erase(0, 4);
  size_t bar = t.find('|');
  std::string sequence = bar == std::string::npos ? t : t.substr(0, bar);
  std::string time = bar == std::string::npos ? "" : t.substr(bar + 1);
  auto sent = platform::ParseDecimal(time);
  // A tick that fails to parse or exceeds 32 bits leaves a ping with an empty result.
  if (!sent || *sent > 0xFFFFFFFFll) return r;
  r.readable = true;
  uint32_t sent32 = static_cast<uint32_t>(*sent);
  // With 1000 echoed, a `now` of 1031 gives 31; an equal or smaller `now`, as after a tick wrap,
  // shows "?".
  if (now > sent32) r.rtt_ms = now - sent32;
  std::string rtt = r.rtt_ms ? std::to_string(*r.rtt_ms) : "?";
  r.result = " [ping: " + sequence + " rtt: " + rtt + "ms]";
  return r;
}

std::string ProbeResult(uint64_t number, std::optional<uint32_t> rtt_ms) {
  return " [ping: " + std::to_string(number) +
         " rtt: " + (rtt_ms ? std::to_string(*rtt_ms) : std::string("?")) + "ms]";
}

}  // namespace qm::monitor
