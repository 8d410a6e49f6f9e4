/*
 * Tasks posted from any thread wait in a queue guarded by mu_ and are taken one by one on the main
 * thread, whose loop also fires the repeating timers. Run, ProcessEvents and RunUntil all draw on
 * RunOnePending and FireDueTimers, and cv_ wakes a sleeping loop. Invoke makes another thread wait
 * for its step, which goes through RunHandOver; that counts nesting, so deferred tasks stay back
 * until the outermost step ends.
 */
#include "platform/dispatcher.h"

#include <algorithm>
#include <chrono>
#include <future>

namespace qm::platform {

// Shared by the caller's handle and timers_: a handle destroyed during FireDueTimers only clears
// `alive`, and the loop's state stays valid.
struct LoopDispatcher::TimerState {
  uint32_t interval;
  Task callback;
  bool enabled = false;
  bool alive = true;
  uint32_t started = 0;
};

class LoopDispatcher::TimerImpl : public Timer {
 public:
  TimerImpl(LoopDispatcher& owner, std::shared_ptr<TimerState> st) : owner_(owner), st_(st) {}
  ~TimerImpl() override { st_->alive = false; }
  void SetEnabled(bool on) override {
    if (on && !st_->enabled) st_->started = owner_.clock_.TickMs();
    st_->enabled = on;
    owner_.cv_.notify_all();
  }
  bool Enabled() const override { return st_->enabled; }

 private:
  LoopDispatcher& owner_;
  std::shared_ptr<TimerState> st_;
};

void Dispatcher::Defer(Task task) {
  if (handover_depth_ > 0)
    deferred_.push_back(std::move(task));
  else
    PostDeferred(std::move(task));
}

void Dispatcher::PostDeferred(Task task) {
  // Checked again when it runs: a step that was queued before it may let it run nested.
  Post([this, task = std::move(task)]() mutable {
    if (handover_depth_ > 0)
      deferred_.push_back(std::move(task));
    else
      task();
  });
}

void Dispatcher::RunHandOver(const Task& task) {
  struct Depth {
    int& d;
    explicit Depth(int& depth) : d(depth) { ++d; }
    ~Depth() { --d; }
  } depth(handover_depth_);
  task();
  // The depth is still 1 when the outermost step ends, since the guard counts down only on return.
  // Nested steps see 2 or more and leave the deferred tasks alone.
  if (handover_depth_ == 1 && !deferred_.empty()) {
    std::deque<Task> ready;
    ready.swap(deferred_);
    for (Task& t : ready) PostDeferred(std::move(t));
  }
}

LoopDispatcher::LoopDispatcher(Clock& clock) : clock_(clock), main_(std::this_thread::get_id()) {}
LoopDispatcher::~LoopDispatcher() = default;

void LoopDispatcher::Post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_all();
}

void LoopDispatcher::Invoke(const Task& task) {
  if (IsMainThread()) {
    task();
    return;
  }
  // The queued lambda refers to this stack frame, which lasts because the caller waits below until
  // the main thread has run it.
  std::promise<void> done;
  auto fut = done.get_future();
  Post([&] {
    RunHandOver(task);
    done.set_value();
  });
  fut.wait();
}

bool LoopDispatcher::RunOnePending() {
  Task task;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (queue_.empty()) return false;
    task = std::move(queue_.front());
    queue_.pop_front();
  }
  // Runs without mu_, so the task may post more or run the loop nested; it has already left the
  // queue.
  task();
  return true;
}

void LoopDispatcher::FireDueTimers() {
  // Copy: a callback may create or destroy timers.
  auto timers = timers_;
  for (auto& t : timers) {
    if (!t->alive || !t->enabled) continue;
    uint32_t now = clock_.TickMs();
    if (static_cast<uint32_t>(now - t->started) >= t->interval) {
      // Restarted before the callback, so events run inside it start from the new period. Missed
      // periods are not made up: with interval 100 and start 0, a check at 350 fires once and the
      // next is due at 450.
      t->started = now;
      t->callback();
    }
  }
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                               [](const std::shared_ptr<TimerState>& t) { return !t->alive; }),
                timers_.end());
}

uint32_t LoopDispatcher::MsUntilNextTimer() {
  // Nothing else needs the loop awake: a posted task and Quit() notify it, and timers are
  // switched on from this thread only. An idle program then sleeps instead of polling.
  uint32_t wait = 60000;
  uint32_t now = clock_.TickMs();
  for (auto& t : timers_) {
    if (!t->alive || !t->enabled) continue;
    // Unsigned subtraction survives the wrap of the tick count: started 4294967290 and now 10 give
    // 16.
    uint32_t elapsed = now - t->started;
    uint32_t left = elapsed >= t->interval ? 0 : t->interval - elapsed;
    wait = std::min(wait, left);
  }
  return wait;
}

void LoopDispatcher::ProcessEvents() {
  size_t pending;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending = queue_.size();
  }
  // Only what is pending now: tasks that re-post themselves must not starve the caller.
  for (size_t i = 0; i < pending && RunOnePending(); ++i) {
  }
  FireDueTimers();
}

void LoopDispatcher::WaitForEvents(uint32_t ms) {
  const uint32_t wait = std::min(ms, MsUntilNextTimer());
  std::unique_lock<std::mutex> lock(mu_);
  if (wait == 0 || !queue_.empty()) return;
  clock_.WaitOn(cv_, lock, wait, [this] { return !queue_.empty(); });
}

std::unique_ptr<Timer> LoopDispatcher::CreateTimer(uint32_t interval_ms, Task on_timer) {
  auto st = std::make_shared<TimerState>();
  st->interval = interval_ms;
  st->callback = std::move(on_timer);
  timers_.push_back(st);
  return std::make_unique<TimerImpl>(*this, st);
}

void LoopDispatcher::Run() {
  for (;;) {
    while (RunOnePending()) {
      if (quit_) break;
    }
    FireDueTimers();
    // Quit and Post change their state under this lock, so neither can slip in between the checks
    // and the wait. Clearing the flag lets Run be called again; tasks still queued stay there.
    std::unique_lock<std::mutex> lock(mu_);
    if (quit_) {
      quit_ = false;
      return;
    }
    if (queue_.empty()) {
      cv_.wait_for(lock, std::chrono::milliseconds(MsUntilNextTimer()));
    }
  }
}

void LoopDispatcher::Quit() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
}

bool LoopDispatcher::RunUntil(const std::function<bool()>& pred, uint32_t timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (!RunOnePending()) {
      FireDueTimers();
      std::unique_lock<std::mutex> lock(mu_);
      // The 10 ms limit lets pred() notice a change that nobody announced through cv_.
      if (queue_.empty())
        cv_.wait_for(lock, std::chrono::milliseconds(std::min<uint32_t>(MsUntilNextTimer(), 10)));
    }
  }
  return true;
}

}  // namespace qm::platform
