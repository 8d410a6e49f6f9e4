#include "ui/qt/qt_dispatcher.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <future>

namespace qm::ui::qt {

namespace {

const QEvent::Type kTaskEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class TaskEvent : public QEvent {
 public:
  explicit TaskEvent(platform::Task task) : QEvent(kTaskEvent), task(std::move(task)) {}
  platform::Task task;
};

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
  QCoreApplication::postEvent(this, new TaskEvent(std::move(task)));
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
}

std::unique_ptr<platform::Timer> QtDispatcher::CreateTimer(uint32_t interval_ms,
                                                           platform::Task on_timer) {
  return std::make_unique<QtTimer>(interval_ms, std::move(on_timer));
}

bool QtDispatcher::event(QEvent* e) {
  if (e->type() != kTaskEvent) return QObject::event(e);
  // Moved out first: the task may let events run, and this event must not run twice.
  platform::Task task = std::move(static_cast<TaskEvent*>(e)->task);
  if (task) task();
  return true;
}

}  // namespace qm::ui::qt
