// For bench/flood only, loaded into the tray program with LD_PRELOAD: a timer on the main
// loop that records how late each of its timeouts comes, so that the bench can tell whether
// the window stays responsive under a flood of status lines. Does nothing unless
// QM_BENCH_TIMER_PROBE names the file that receives "<ms since start> <µs late>" lines.
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int kIntervalMs = 20;

void StartProbe() {
  const char* path = std::getenv("QM_BENCH_TIMER_PROBE");
  if (!path || !*path) return;
  using Clock = std::chrono::steady_clock;
  auto* timer = new QTimer(QCoreApplication::instance());
  timer->setTimerType(Qt::PreciseTimer);
  timer->setInterval(kIntervalMs);
  const auto start = Clock::now();
  auto last = std::make_shared<Clock::time_point>(start);
  auto pending = std::make_shared<std::string>();
  const std::string file = path;
  QObject::connect(timer, &QTimer::timeout, [=] {
    const auto now = Clock::now();
    const long gap = std::chrono::duration_cast<std::chrono::microseconds>(now - *last).count();
    *last = now;
    const long late = std::max(0L, gap - kIntervalMs * 1000L);
    const long at = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    *pending += std::to_string(at) + " " + std::to_string(late) + "\n";
    // About once a second, so that the file costs the loop next to nothing.
    if (pending->size() < 600) return;
    if (FILE* f = std::fopen(file.c_str(), "a")) {
      std::fwrite(pending->data(), 1, pending->size(), f);
      std::fclose(f);
    }
    pending->clear();
  });
  timer->start();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
