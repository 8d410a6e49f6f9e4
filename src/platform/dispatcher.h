// The main thread's work queue. Every step that touches the window model, the status log
// or session state runs on the main thread; other threads hand work over through this one
// FIFO, so a notification posted before a thread's end event is always delivered first.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace qm::platform {

using Task = std::function<void()>;

// A repeating main-thread timer. Switching it on while it is on keeps its period.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void SetEnabled(bool on) = 0;
  virtual bool Enabled() const = 0;
};

// Hand-over steps and deferred work: a worker waits inside Invoke until its step has run, and
// a step may let pending events run. Whatever must wait for that worker (a close, a profile
// switch) must therefore not wait inside the step: Defer() holds it back until control is
// back in the main loop with no hand-over step running.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Any thread: queue a task for the main thread without waiting.
  virtual void Post(Task task) = 0;
  // Any thread: run the task on the main thread and wait until it has run. On the main
  // thread itself it runs inline (a hand-over to oneself must never deadlock).
  virtual void Invoke(const Task& task) = 0;
  // Main thread: run what is pending now (and timers that are due), then return.
  virtual void ProcessEvents() = 0;
  // Main thread: sleeps until a task is posted, a timer is due or `ms` have passed, so that a
  // wait that lets events run needs no time slices. It may run what arrives.
  virtual void WaitForEvents(uint32_t ms) = 0;
  virtual bool IsMainThread() const = 0;
  virtual std::unique_ptr<Timer> CreateTimer(uint32_t interval_ms, Task on_timer) = 0;

  // Main thread: a step handed over by another thread's Invoke is running (maybe with other
  // events nested inside it).
  bool InHandOver() const { return handover_depth_ > 0; }
  // Main thread: run `task` on the main thread once no hand-over step is running. Always
  // queued, never inline; tasks deferred together keep their order.
  void Defer(Task task);
  // Main thread: run `task` now when no hand-over step is running, else Defer it. For work
  // that waits for the worker: inside its step that wait would never end.
  void RunOutsideHandOver(Task task) {
    if (InHandOver())
      Defer(std::move(task));
    else
      task();
  }

 protected:
  // Implementations run every task handed over by Invoke from another thread through this,
  // on the main thread.
  void RunHandOver(const Task& task);

 private:
  void PostDeferred(Task task);
  int handover_depth_ = 0;     // main thread only
  std::deque<Task> deferred_;  // main thread only: waiting for the depth to reach 0
};

// Plain C++ event loop for the headless program and the tests.
class LoopDispatcher : public Dispatcher {
 public:
  explicit LoopDispatcher(Clock& clock);
  ~LoopDispatcher() override;

  void Post(Task task) override;
  void Invoke(const Task& task) override;
  void ProcessEvents() override;
  void WaitForEvents(uint32_t ms) override;
  bool IsMainThread() const override { return std::this_thread::get_id() == main_; }
  std::unique_ptr<Timer> CreateTimer(uint32_t interval_ms, Task on_timer) override;

  // Runs tasks and timers until Quit() is called.
  void Run();
  void Quit();
  // Runs events until pred() is true or timeout_ms (real time) has passed; for tests.
  bool RunUntil(const std::function<bool()>& pred, uint32_t timeout_ms);
  // Makes the calling thread the main thread (the loop's owner).
  void AdoptCurrentThread() { main_ = std::this_thread::get_id(); }

 private:
  struct TimerState;
  class TimerImpl;
  bool RunOnePending();
  void FireDueTimers();
  uint32_t MsUntilNextTimer();

  Clock& clock_;
  std::thread::id main_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  std::atomic<bool> quit_{false};
  std::vector<std::shared_ptr<TimerState>> timers_;  // main thread only
};

}  // namespace qm::platform
