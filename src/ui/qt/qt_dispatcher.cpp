#include "ui/qt/qt_dispatcher.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <future>

namespace qm::ui::qt {

namespace {

class QtTimer : public platform::Timer {
 public:
  QtTimer(uint32_t interval_ms, platform::Task on_timer) {
    timer_.setInterval(static_cast<int>(interval_ms));
    timer_.setTimerType(Qt::CoarseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [fn = std::move(on_timer)] { fn(); });
  }
  void SetEnabled(bool on) override {
    // start() would restart a running timer; switching on keeps the period instead.
    if (on && !timer_.isActive())
      timer_.start();
    else if (!on)
      timer_.stop();
  }
  bool Enabled() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

}  // namespace

QtDispatcher::QtDispatcher() : main_(std::this_thread::get_id()) {}

QtDispatcher::~QtDispatcher() = default;

void QtDispatcher::Post(platform::Task task) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(task));
  }
  // By name: the call is built inside Qt, and the task itself passes only through our lock.
  QMetaObject::invokeMethod(this, "RunOldest", Qt::QueuedConnection);
}

void QtDispatcher::Invoke(const platform::Task& task) {
  if (IsMainThread()) {
    task();
    return;
  }
  std::promise<void> done;
  auto ran = done.get_future();
  Post([&] {
    RunHandOver(task);
    done.set_value();
  });
  ran.wait();
}

void QtDispatcher::ProcessEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  RunQueued();
}

void QtDispatcher::RunQueued() {
  // Called inside a task, Qt's processEvents may hold back the calls posted since that task
  // began: a close waiting there for the worker while the worker waits for its hand-over
  // would wait for ever. What is queued now runs here, in order; the calls Qt still holds
  // find the queue that much shorter.
  size_t queued;
  {
    std::lock_guard<std::mutex> lock(mu_);
    queued = queue_.size();
  }
  while (queued-- > 0) RunOldest();
}

void QtDispatcher::WaitForEvents(uint32_t ms) {
  // Qt sleeps until an event arrives; a timer of our own is the event that ends the wait.
  QTimer due;
  due.setSingleShot(true);
  due.setTimerType(Qt::PreciseTimer);
  due.start(static_cast<int>(std::min<uint32_t>(ms, INT32_MAX)));
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  RunQueued();
}

std::unique_ptr<platform::Timer> QtDispatcher::CreateTimer(uint32_t interval_ms,
                                                           platform::Task on_timer) {
  return std::make_unique<QtTimer>(interval_ms, std::move(on_timer));
}

void QtDispatcher::RunOldest() {
  platform::Task task;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (queue_.empty()) return;
    task = std::move(queue_.front());
    queue_.pop_front();
  }
  if (task) task();
}

}  // namespace qm::ui::qt
