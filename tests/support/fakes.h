// Test doubles for the outside effects: a clock that only moves when told (or slept on), a
// desktop whose answers are scripted, and a scripted client process.
#pragma once
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/netlink.h"
#include "platform/process.h"
#include "platform/secret_store.h"

namespace qm::test {

class FakeClock : public platform::Clock {
 public:
  uint32_t TickMs() override { return tick_; }
  platform::LocalTime Now() override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }
  void SleepMs(uint32_t ms) override { tick_ += ms; }
  // Nothing else moves this clock, so a wait lets its whole time pass at once (through
  // SleepMs, so clocks that also yield real time keep doing so).
  void WaitOn(std::condition_variable&, std::unique_lock<std::mutex>& lock, uint32_t ms,
              const std::function<bool()>& woken) override {
    if (woken()) return;
    lock.unlock();
    SleepMs(ms);
    lock.lock();
  }
  uint32_t HighResolutionSeed() override { return 12345; }
  void Advance(uint32_t ms) { tick_ += ms; }
  void SetTick(uint32_t t) { tick_ = t; }
  void SetNow(platform::LocalTime t) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ = t;
  }

 private:
  std::atomic<uint32_t> tick_{1000};
  std::mutex mu_;
  platform::LocalTime now_{2026, 3, 2, 23, 59, 7};
};

class ScriptedDesktop : public platform::Desktop {
 public:
  struct Box {
    std::string text, caption;
    platform::MsgIcon icon;
    platform::MsgButtons buttons;
    platform::MsgResult default_button;
  };
  struct Prompt {
    std::string mask, caption, prompt;
  };
  using platform::Desktop::MessageBox;
  platform::MsgResult MessageBox(const std::string& text, const std::string& caption,
                                 platform::MsgIcon icon, platform::MsgButtons buttons,
                                 platform::MsgResult default_button) override;
  bool InputPrompt(const std::string& mask, const std::string& caption, const std::string& prompt,
                   std::string& value) override;
  bool BalloonsSupported() override { return balloons_supported; }
  void ShowBalloon(const std::string& title, const std::string& text) override {
    balloons.push_back({title, text});
  }
  void OpenWebAddress(const std::string& address) override { opened.push_back(address); }
  void BringToFront() override { ++raised; }

  // Next answers; when a queue is empty a box answers Cancel (or No / OK) and a prompt Cancel.
  std::deque<platform::MsgResult> box_answers;
  std::deque<std::pair<bool, std::string>> prompt_answers;
  std::vector<Box> boxes;
  std::vector<Prompt> prompts;
  std::vector<std::pair<std::string, std::string>> balloons;
  std::vector<std::string> opened;
  int raised = 0;
  bool balloons_supported = true;
  // Runs while a prompt is open, before it is answered.
  std::function<void()> on_prompt;
};

// A client that prints given bytes at given polls (or at given times between them), records
// the answers written to it and exits at a given poll with a given code (or runs until
// terminated). A poll is one wait that ran to its end; the fake clock moves with the waits.
struct FakeScript {
  std::map<int, std::string> output_at_poll;  // poll number (from 1) -> bytes, at its end
  // Milliseconds after the launch -> bytes written then; a wait that watches the output
  // returns when they come.
  std::map<uint32_t, std::string> output_at_ms;
  int exit_at_poll = -1;  // -1: runs until terminated
  uint32_t exit_code = 0;
  // Reacts to an answer: may queue more output.
  std::function<std::string(const std::string& answer)> on_answer;
  // When that output appears: at the next poll (-1), or this many milliseconds after the answer.
  int32_t reply_after_ms = -1;
  // plink's "Access granted" at the end of the first poll, as a login that needs no answer
  // gives it; off for a client that must log in by the script's own lines.
  bool logs_in = true;
};

class FakeProcess : public platform::ChildProcess {
 public:
  FakeProcess(FakeScript script, FakeClock* clock);
  platform::WaitResult Wait(uint32_t timeout_ms) override { return WaitFor(timeout_ms, false); }
  platform::WaitResult WaitOutputOrExit(uint32_t timeout_ms) override {
    return WaitFor(timeout_ms, true);
  }
  size_t BytesAvailable() override;
  long Read(char* buf, size_t n) override;
  bool Write(const std::string& data) override;
  bool IsRunning() override;
  uint32_t ExitCode() override;
  void Terminate(uint32_t exit_code) override;

  std::vector<std::string> Answers();
  // When each answer was written, in milliseconds after the launch.
  std::vector<uint32_t> AnswerTimes();
  // How many polls had ended when each answer came.
  std::vector<int> PollsAtAnswers();
  // Output available now, as if the client had just written it.
  void Inject(const std::string& bytes);
  // Output that arrives right after the next read has emptied the pipe (a prompt in pieces).
  void InjectAfterRead(const std::string& bytes);
  int Polls();
  // Waits that returned early because output came.
  int OutputWakes();

 private:
  platform::WaitResult WaitFor(uint32_t timeout_ms, bool output);
  uint32_t NowLocked() const;  // milliseconds since the launch
  void AdvanceLocked(uint32_t to);
  std::mutex mu_;
  FakeScript script_;
  FakeClock* clock_;
  uint32_t launched_at_ = 0;
  uint32_t own_time_ = 0;  // without a clock
  std::multimap<uint32_t, std::string> timed_;
  int poll_ = 0;
  int output_wakes_ = 0;
  std::string pending_;
  std::string queued_;  // appears at the next poll
  std::string after_read_;
  std::vector<std::string> answers_;
  std::vector<uint32_t> answer_times_;
  std::vector<int> answer_polls_;
  bool exited_ = false, terminated_ = false;
  uint32_t code_ = 0;
};

class FakeLauncher : public platform::ProcessLauncher {
 public:
  explicit FakeLauncher(FakeClock* clock = nullptr) : clock_(clock) {}
  platform::LaunchResult Launch(const std::vector<std::string>& argv) override;
  // Each launch takes the next script; the last one is used again when they run out.
  void Add(FakeScript s) {
    std::lock_guard<std::mutex> lock(mu_);
    scripts_.push_back(std::move(s));
  }
  void FailLaunches(platform::LaunchStatus status) { fail_ = status; }
  // When set, launches go to this launcher (real programs); their argv is still recorded.
  platform::ProcessLauncher* real = nullptr;
  int Launches() {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<int>(argvs_.size());
  }
  std::vector<std::string> Argv(int i) {
    std::lock_guard<std::mutex> lock(mu_);
    return argvs_.at(static_cast<size_t>(i));
  }
  // The clock's tick at each launch (with a clock).
  std::vector<uint32_t> LaunchTicks() {
    std::lock_guard<std::mutex> lock(mu_);
    return launch_ticks_;
  }
  // Every client launched so far, alive or not.
  std::shared_ptr<FakeProcess> Last() {
    std::lock_guard<std::mutex> lock(mu_);
    return all_.empty() ? nullptr : all_.back();
  }
  std::vector<std::shared_ptr<FakeProcess>> All() {
    std::lock_guard<std::mutex> lock(mu_);
    return all_;
  }

 private:
  std::mutex mu_;
  FakeClock* clock_;
  std::deque<FakeScript> scripts_;
  std::vector<std::vector<std::string>> argvs_;
  std::vector<uint32_t> launch_ticks_;
  std::vector<std::shared_ptr<FakeProcess>> all_;
  platform::LaunchStatus fail_ = platform::LaunchStatus::Ok;
};

// A network whose return the test announces. Like the kernel's watch it calls from a thread
// of its own, and a subscription's end waits for a call that runs.
class FakeNetworkWatch : public platform::NetworkWatch {
 public:
  std::unique_ptr<Subscription> Watch(std::function<void()> on_network) override;
  // Tells whoever watches now; false when no one does.
  bool Announce();
  bool Watching();
  int Subscriptions();  // made so far

 private:
  class Sub;
  std::mutex mu_;
  std::function<void()> current_;
  int made_ = 0;
};

// A keyring in memory: one secret and label per profile, or, while `refusal` is set, the
// answer of a locked or missing service to every call.
class FakeSecretStore : public platform::SecretStore {
 public:
  struct Entry {
    std::string label, secret;
  };
  std::map<std::string, Entry> kept;
  std::string refusal;
  int calls = 0;

  Lookup Find(const std::string& profile) override {
    ++calls;
    if (!refusal.empty()) return {Found::Unavailable, "", refusal};
    auto it = kept.find(profile);
    if (it == kept.end()) return {};
    return {Found::Yes, it->second.secret, ""};
  }
  std::optional<std::string> Keep(const std::string& profile, const std::string& label,
                                  const std::string& secret) override {
    ++calls;
    if (!refusal.empty()) return refusal;
    kept[profile] = {label, secret};
    return std::nullopt;
  }
  std::optional<std::string> Forget(const std::string& profile) override {
    ++calls;
    if (!refusal.empty()) return refusal;
    kept.erase(profile);
    return std::nullopt;
  }
};

// A fresh temporary directory, removed with everything in it at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }  // with a trailing "/"
  std::string Write(const std::string& name, const std::string& content);
  std::string Read(const std::string& name);

 private:
  std::string path_;
};

}  // namespace qm::test
