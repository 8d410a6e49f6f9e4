// Time sources: local wall time for status stamps, a wrapping 32-bit millisecond tick,
// and sleeps. Behind an interface so tests can run the one-second polls and retry delays
// of a session in microseconds.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

namespace qm::platform {

struct LocalTime {
  int year, month, day, hour, minute, second;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, truncated to 32 bits: it wraps like the
  // system tick counter the probe line and the retry delay were designed around.
  virtual uint32_t TickMs() = 0;
  virtual LocalTime Now() = 0;
  virtual void SleepMs(uint32_t ms) = 0;
  // With `lock` held: waits on `cv` until `woken()` holds or `ms` have passed on this clock.
  // A clock whose time does not pass by itself lets the time pass instead.
  virtual void WaitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms,
                      const std::function<bool()>& woken);
  // Low 32 bits of a high-resolution counter, to seed the shared generator.
  virtual uint32_t HighResolutionSeed() = 0;
};

class SystemClock : public Clock {
 public:
  uint32_t TickMs() override;
  LocalTime Now() override;
  void SleepMs(uint32_t ms) override;
  uint32_t HighResolutionSeed() override;
};

Clock& DefaultClock();

}  // namespace qm::platform
