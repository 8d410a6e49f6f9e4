#include "headless/logind_sleep.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace qm::headless {

namespace {
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// Milliseconds until sd-bus's own deadline (absolute, CLOCK_MONOTONIC), or -1 for none.
int BusTimeoutMs(sd_bus* bus) {
  uint64_t until = 0;
  if (sd_bus_get_timeout(bus, &until) <= 0 || until == UINT64_MAX) return -1;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t now_us =
      static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
  if (until <= now_us) return 0;
  const uint64_t ms = (until - now_us + 999) / 1000;
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}
}  // namespace

// The connection and the signal match; touched only by the listener thread once it runs.
struct LogindSleepListener::Bus {
  sd_bus* bus = nullptr;
  sd_bus_slot* match = nullptr;
  ~Bus() {
    sd_bus_slot_unref(match);
    sd_bus_flush_close_unref(bus);
  }
};

std::unique_ptr<LogindSleepListener> LogindSleepListener::Start(std::function<void(bool)> on_sleep,
                                                                const settings::MessageTable& m,
                                                                std::string* error) {
  auto bus = std::make_unique<Bus>();
  int r = sd_bus_open_system(&bus->bus);
  if (r < 0) {
    if (error) *error = m.Format(213, {strerror(-r)});
    return nullptr;
  }
  std::unique_ptr<LogindSleepListener> self(
      new LogindSleepListener(std::move(bus), std::move(on_sleep)));
  r = sd_bus_match_signal(
      self->bus_->bus, &self->bus_->match, kLogind, kLogindPath, kManager, "PrepareForSleep",
      [](sd_bus_message* m, void* userdata, sd_bus_error* e) { return OnSignal(m, userdata, e); },
      self.get());
  if (r < 0) {
    if (error) *error = m.Format(214, {strerror(-r)});
    return nullptr;
  }
  self->TakeDelay();
  self->thread_ = std::thread([p = self.get()] { p->Run(); });
  return self;
}

LogindSleepListener::LogindSleepListener(std::unique_ptr<Bus> bus,
                                         std::function<void(bool)> on_sleep)
    : bus_(std::move(bus)),
      on_sleep_(std::move(on_sleep)),
      wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LogindSleepListener::~LogindSleepListener() {
  stop_ = true;
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (wake_fd_ >= 0) close(wake_fd_);
  ReleaseDelay();
}

void LogindSleepListener::Run() {
  while (!stop_) {
    int r = sd_bus_process(bus_->bus, nullptr);
    if (r < 0) return;  // the bus went away: no more sleep signals
    if (r > 0) continue;
    // Sleeps until the bus has something or the destructor asks us to end: a quiet bus costs
    // no wake-ups. Without the wake descriptor, a short wait keeps the stop noticed.
    const int events = sd_bus_get_events(bus_->bus);
    pollfd fds[2] = {{sd_bus_get_fd(bus_->bus), static_cast<short>(events < 0 ? 0 : events), 0},
                     {wake_fd_, POLLIN, 0}};
    int timeout = BusTimeoutMs(bus_->bus);
    if (wake_fd_ < 0 && (timeout < 0 || timeout > 200)) timeout = 200;
    poll(fds, wake_fd_ >= 0 ? 2 : 1, timeout);
  }
}

int LogindSleepListener::OnSignal(void* msg, void* self_ptr, void*) {
  auto* self = static_cast<LogindSleepListener*>(self_ptr);
  int start = 0;
  if (sd_bus_message_read(static_cast<sd_bus_message*>(msg), "b", &start) < 0) return 0;
  // Back from a suspend: be ready to delay the next one before anything else happens.
  if (!start) self->TakeDelay();
  self->on_sleep_(start != 0);
  return 0;
}

void LogindSleepListener::TakeDelay() {
  if (HoldsDelay()) return;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int fd = -1;
  if (sd_bus_call_method(bus_->bus, kLogind, kLogindPath, kManager, "Inhibit", &error, &reply,
                         "ssss", "sleep", "Quillmarsh", "Stopping the SSH tunnel", "delay") >= 0 &&
      sd_bus_message_read(reply, "h", &fd) >= 0) {
    // The reply owns its descriptor. The copy must not reach the client processes, or they
    // would hold the lock after the program released it.
    int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    std::lock_guard<std::mutex> lock(mu_);
    delay_fd_ = own;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
}

void LogindSleepListener::ReleaseDelay() {
  std::lock_guard<std::mutex> lock(mu_);
  if (delay_fd_ >= 0) close(delay_fd_);
  delay_fd_ = -1;
}

bool LogindSleepListener::HoldsDelay() {
  std::lock_guard<std::mutex> lock(mu_);
  return delay_fd_ >= 0;
}

}  // namespace qm::headless
