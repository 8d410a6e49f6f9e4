// systemd-logind's sleep signal for the program without a window: PrepareForSleep(true)
// before the computer suspends, PrepareForSleep(false) after it resumed. While no suspend is
// under way the listener holds a "delay" inhibitor lock, so that logind waits (up to its
// InhibitDelayMaxSec) until the program has stopped its tunnel and released the lock.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "settings/message_table.h"

namespace qm::headless {

class LogindSleepListener {
 public:
  // `on_sleep` runs on the listener's own thread; hand it to the main thread. Returns null
  // and sets `error` (in the words of `m`) when the system bus cannot be reached.
  static std::unique_ptr<LogindSleepListener> Start(std::function<void(bool start)> on_sleep,
                                                    const settings::MessageTable& m,
                                                    std::string* error);
  ~LogindSleepListener();

  // Lets a suspend go on: drops the delay lock. Any thread; a second call does nothing.
  void ReleaseDelay();
  // Whether the delay lock is held now (for tests and messages).
  bool HoldsDelay();

  struct Bus;

 private:
  LogindSleepListener(std::unique_ptr<Bus> bus, std::function<void(bool)> on_sleep);
  void Run();
  // Listener thread only: asks logind for a new delay lock.
  void TakeDelay();
  static int OnSignal(void* msg, void* self, void* error);

  std::unique_ptr<Bus> bus_;
  std::function<void(bool)> on_sleep_;
  std::mutex mu_;
  int delay_fd_ = -1;
  int wake_fd_ = -1;  // written by the destructor to end the listener's wait
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace qm::headless
