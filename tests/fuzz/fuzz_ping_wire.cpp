// The probe answer parser on arbitrary text, and on the probe lines themselves: an echoed
// probe always reads back with its sequence and its round-trip time.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_check.h"
#include "monitor/ping_wire.h"
#include "platform/text.h"

using qm::fuzz::Show;
namespace monitor = qm::monitor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The monitor's sequence runs from 0 (none sent yet) to its wrap.
  const int32_t sequence = in.ConsumeIntegralInRange<int32_t>(0, 2147483646);
  const uint32_t tick = in.ConsumeIntegral<uint32_t>();
  const uint32_t now = in.ConsumeIntegral<uint32_t>();
  const std::string text = in.ConsumeRemainingBytesAsString();

  const monitor::PingReply any = monitor::ParsePingReply(text, now);
  const std::string trimmed = qm::platform::TrimControl(text);
  QM_FUZZ_CHECK(any.is_ping == (trimmed.rfind("PING", 0) == 0), Show(text));
  QM_FUZZ_CHECK(!any.readable || any.is_ping, Show(text));
  QM_FUZZ_CHECK(any.readable == !any.result.empty(), Show(text));
  if (any.readable)
    QM_FUZZ_CHECK(any.result.rfind(" [ping: ", 0) == 0 && any.result.back() == ']',
                  Show(any.result));

  const int32_t next = monitor::NextSequence(sequence);
  QM_FUZZ_CHECK(next >= 1 && next <= 2147483646, std::to_string(next));
  const std::string probe = monitor::ProbeLine(next, tick);
  const monitor::PingReply echo = monitor::ParsePingReply(probe, now);
  QM_FUZZ_CHECK(echo.is_ping && echo.readable, Show(probe));
  const std::string rtt = now > tick ? std::to_string(now - tick) : "?";
  QM_FUZZ_CHECK(echo.result == " [ping: " + std::to_string(next) + " rtt: " + rtt + "ms]",
                Show(probe) + " at " + std::to_string(now) + " read " + Show(echo.result));
  return 0;
}
