/*
 * Carries stop signals, the end of the desktop session and logind's sleep notices to a Target, a
 * set of callbacks that hides whether one form or a whole profile set stands behind them. The
 * signal handler only writes the signal's number to a process-wide pipe, and a socket notifier
 * reads it back in the event loop, where the callbacks can run. For sleep, FollowSleep subscribes
 * first and then takes a delay lock; a sleep notice gives the lock up once no worker is busy, and
 * the wake-up takes a new one.
 */
#include "ui/qt/system_events.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDialog>
#include <QGuiApplication>
#include <QTimer>
#include <cerrno>

namespace qm::ui::qt {

namespace {

// Global because a signal handler is given no object; -1 in the read end means that nothing is
// installed yet.
int g_signal_pipe[2] = {-1, -1};

// The write may change errno under the code the signal interrupted, so the old value is put back.
void OnStopSignal(int sig) {
  const int saved = errno;
  const char byte = static_cast<char>(sig);
  // Nothing else is safe here; a full pipe already holds a stop.
  [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

const char* const kLogin1 = "org.freedesktop.login1";
const char* const kLogin1Path = "/org/freedesktop/login1";
const char* const kLogin1Manager = "org.freedesktop.login1.Manager";

}  // namespace

void SystemEvents::CatchStopSignals() {
  // An early call and the constructor's own call thus share one pipe.
  if (g_signal_pipe[0] >= 0) return;
  // Close-on-exec: the client processes must not hold the pipe.
  if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  // Restartable system calls that a signal interrupts go on instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  // SIGUSR1 is no stop: it asks for one status line with the link's figures.
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaction(sig, &sa, nullptr);
}

SystemEvents::SystemEvents(TForm1& form, QObject* parent)
    : SystemEvents(
          Target{[&form] { return form.Closed(); }, [&form] { form.SystemStop(); },
                 [&form] { form.log().AddStatusLine(form.monitor().HealthLine()); },
                 [&form](bool start) { form.PrepareForSleep(start); },
                 [&form] { return form.connection().WorkerExists(); },
                 [&form](const auto& line) { form.log().AddStatusLine(line(form.messages())); }},
          parent) {}

// An empty set counts as closed, so events then do nothing. The set is held by reference and must
// outlive this object.
SystemEvents::SystemEvents(ProfileSet& set, QObject* parent)
    : SystemEvents(
          Target{[&set] { return set.Ending() || set.size() == 0; }, [&set] { set.SystemStop(); },
                 [&set] {
                   for (TForm1* form : set.forms())
                     form->log().AddStatusLine(form->monitor().HealthLine());
                 },
                 [&set](bool start) { set.PrepareForSleep(start); },
                 [&set] { return set.AnyWorker(); },
                 [&set](const auto& line) {
                   for (TForm1* form : set.forms())
                     form->log().AddStatusLine(line(form->messages()));
                 }},
          parent) {}

SystemEvents::SystemEvents(Target target, QObject* parent)
    : QObject(parent), target_(std::move(target)) {
  CatchStopSignals();
  if (g_signal_pipe[0] >= 0) {
    signal_notifier_ =
        std::make_unique<QSocketNotifier>(g_signal_pipe[0], QSocketNotifier::Read, this);
    connect(signal_notifier_.get(), &QSocketNotifier::activated, this, [this] {
      char buf[16];
      bool stop = false, status = false;
      // Reads until the non-blocking pipe is empty and read returns -1. Repeats merge: SIGTERM,
      // SIGUSR1, SIGTERM give one status line, then one stop.
      for (ssize_t n; (n = read(g_signal_pipe[0], buf, sizeof buf)) > 0;)
        for (ssize_t i = 0; i < n; ++i) (buf[i] == SIGUSR1 ? status : stop) = true;
      if (status && !target_.closed()) target_.status();
      if (stop) Stop();
    });
  }
  // The session manager asks to save before the session ends: that is the end of session.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { Stop(); });
}

SystemEvents::~SystemEvents() = default;

void SystemEvents::Stop() {
  if (target_.closed()) return;
  target_.stop();
  // A question on screen would hold the stop until someone answers it: dismiss it, which
  // answers as a dismissed box does (Cancel or No).
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Null for a top-level widget that is no dialog.
    auto* dialog = qobject_cast<QDialog*>(w);
    if (dialog && dialog->isVisible() && dialog->isModal()) dialog->reject();
  }
}

void SystemEvents::FollowSleep() {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    const QString why = bus.lastError().message();
    target_.report([&](const settings::MessageTable& m) {
      return m[174] + (why.isEmpty() ? std::string() : " (" + why.toStdString() + ")");
    });
    return;
  }
  following_sleep_ = bus.connect(kLogin1, kLogin1Path, kLogin1Manager, "PrepareForSleep", this,
                                 SLOT(OnPrepareForSleep(bool)));
  if (!following_sleep_) {
    const std::string why = bus.lastError().message().toStdString();
    target_.report([&](const settings::MessageTable& m) { return m.Format(175, {why}); });
    return;
  }
  // Taken only once subscribed: without the notice nothing here would release the lock, and a
  // suspend would wait out logind's limit.
  TakeSleepDelay();
}

void SystemEvents::TakeSleepDelay() {
  if (sleep_delay_.isValid()) return;
  QDBusInterface manager(kLogin1, kLogin1Path, kLogin1Manager, QDBusConnection::systemBus());
  QDBusReply<QDBusUnixFileDescriptor> fd =
      manager.call("Inhibit", "sleep", "Quillmarsh", "Stopping the tunnel", "delay");
  // Without logind or the right to inhibit, the signals still come; the stop then races
  // the suspend.
  if (fd.isValid()) sleep_delay_ = fd.value();
}

// Closing the descriptor is what lets logind go on. While a worker runs this looks again every 100
// ms: one that ends after 250 ms is noticed at about 300.
void SystemEvents::ReleaseSleepDelayWhenIdle() {
  if (!target_.busy() || target_.closed()) {
    sleep_delay_ = QDBusUnixFileDescriptor();
    return;
  }
  QTimer::singleShot(100, this, [this] { ReleaseSleepDelayWhenIdle(); });
}

void SystemEvents::OnPrepareForSleep(bool start) {
  if (target_.closed()) return;
  // Comes before the release, which waits for the workers this call may be stopping.
  target_.sleep(start);
  if (start)
    ReleaseSleepDelayWhenIdle();
  else
    TakeSleepDelay();
}

}  // namespace qm::ui::qt
