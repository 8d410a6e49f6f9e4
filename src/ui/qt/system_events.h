// What the system tells the program: the stop signals (SIGTERM, SIGINT, SIGHUP), the request
// for a status line (SIGUSR1), the end of the desktop session and logind's PrepareForSleep,
// each handed to the window model on the main thread.
#pragma once
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <string>

#include "ui/form.h"
#include "ui/profile_set.h"

namespace qm::ui::qt {

class SystemEvents : public QObject {
  Q_OBJECT

 public:
  // Installs the signal handlers; call it before the first thread is started, and as early as
  // possible: a signal that comes before the event loop waits in the pipe.
  static void CatchStopSignals();

  // What the events act on: one form, or every profile the program keeps.
  struct Target {
    std::function<bool()> closed;           // the program is ending
    std::function<void()> stop;             // a stop signal, the session's end
    std::function<void()> status;           // SIGUSR1: the link's figures
    std::function<void(bool start)> sleep;  // PrepareForSleep
    std::function<bool()> busy;             // a worker still runs
    // A status line in the program's words.
    std::function<void(const std::function<std::string(const settings::MessageTable&)>&)> report;
  };
  explicit SystemEvents(TForm1& form, QObject* parent = nullptr);
  explicit SystemEvents(ProfileSet& set, QObject* parent = nullptr);
  SystemEvents(Target target, QObject* parent);
  ~SystemEvents() override;

  // Subscribes to logind's PrepareForSleep on the system bus. Without a system bus that says
  // so in the status log once; the program works on without it.
  void FollowSleep();
  bool FollowingSleep() const { return following_sleep_; }

 public slots:
  void OnPrepareForSleep(bool start);

 private:
  void Stop();
  void TakeSleepDelay();
  void ReleaseSleepDelayWhenIdle();

  Target target_;
  std::unique_ptr<QSocketNotifier> signal_notifier_;
  bool following_sleep_ = false;
  // logind waits for us (up to its InhibitDelayMaxSec) while this is open.
  QDBusUnixFileDescriptor sleep_delay_;
};

}  // namespace qm::ui::qt
