// The main thread's work queue on Qt's event loop. Tasks wait in one locked queue; each is
// announced by a queued call to one receiver that takes the oldest, so tasks keep their order
// and also run inside nested loops (a modal dialog, a step that lets pending events run).
#pragma once
#include <QObject>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dispatcher.h"

namespace qm::ui::qt {

class QtDispatcher : public QObject, public platform::Dispatcher {
  Q_OBJECT

 public:
  // Must be created on the thread that runs the application's event loop.
  QtDispatcher();
  ~QtDispatcher() override;

  void Post(platform::Task task) override;
  void Invoke(const platform::Task& task) override;
  void ProcessEvents() override;
  void WaitForEvents(uint32_t ms) override;
  bool IsMainThread() const override { return std::this_thread::get_id() == main_; }
  std::unique_ptr<platform::Timer> CreateTimer(uint32_t interval_ms,
                                               platform::Task on_timer) override;

 private slots:
  void RunOldest();

 private:
  void RunQueued();

  std::thread::id main_;
  std::mutex mu_;
  std::deque<platform::Task> queue_;
};

}  // namespace qm::ui::qt
