/*
 * Implements the system clock: ticks and the seed come from CLOCK_MONOTONIC, so setting the wall
 * clock does not move them, while Now reads local wall time. DefaultClock returns the same
 * instance on each call.
 */
#include "platform/clock.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace qm::platform {

uint32_t SystemClock::TickMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms =
      static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Wraps to 0 after 4294967296 ms, about 49.7 days.
  return static_cast<uint32_t>(ms);
}

LocalTime SystemClock::Now() {
  time_t t = time(nullptr);
  tm lt{};
  localtime_r(&t, &lt);
  return {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec};
}

void SystemClock::SleepMs(uint32_t ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Clock::WaitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms,
                   const std::function<bool()>& woken) {
  // The predicate is tested before waiting and after each wakeup, so a spurious wakeup does not
  // end the wait.
  cv.wait_for(lock, std::chrono::milliseconds(ms), woken);
}

uint32_t SystemClock::HighResolutionSeed() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000000000u +
                               static_cast<uint64_t>(ts.tv_nsec));
}

Clock& DefaultClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace qm::platform
