/*
 * Runs the program's outside effects in memory, so that a test sets what happens and when.
 * FakeLauncher turns each launch into a FakeProcess that plays a script; the caller gets a
 * Forwarder handle, while the launcher keeps the process for the test to inspect. Waiting on a
 * process is what moves time: WaitFor advances the shared FakeClock, or a private counter without
 * one, and releases the output that falls due. Process, launcher and network watch each guard
 * their state with a mutex, because tests and program threads both reach them.
 */
#include "support/fakes.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qm::test {

using platform::MsgButtons;
using platform::MsgResult;

MsgResult ScriptedDesktop::MessageBox(const std::string& text, const std::string& caption,
                                      platform::MsgIcon icon, MsgButtons buttons,
                                      MsgResult default_button) {
  // Recorded before the answer is chosen, so unanswered boxes show up too. The default button is
  // only recorded and does not influence the answer.
  boxes.push_back({text, caption, icon, buttons, default_button});
  if (!box_answers.empty()) {
    MsgResult r = box_answers.front();
    box_answers.pop_front();
    return r;
  }
  if (buttons == MsgButtons::Ok) return MsgResult::Ok;
  return buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Cancel;
}

bool ScriptedDesktop::InputPrompt(const std::string& mask, const std::string& caption,
                                  const std::string& prompt, std::string& value) {
  prompts.push_back({mask, caption, prompt});
  // Runs before the queue is looked at, so the hook can still push the answer to this very prompt.
  // `value` stays untouched unless the answer is an accepted one.
  if (on_prompt) on_prompt();
  if (prompt_answers.empty()) return false;
  auto [ok, text] = prompt_answers.front();
  prompt_answers.pop_front();
  if (ok) value = text;
  return ok;
}

FakeProcess::FakeProcess(FakeScript script, FakeClock* clock)
    : script_(std::move(script)), clock_(clock) {
  // Script times count from the launch, not from the clock's start: launched at tick 1000, output
  // set for 40 comes at tick 1040.
  if (clock_) launched_at_ = clock_->TickMs();
  if (script_.logs_in) script_.output_at_poll[1] = "Access granted\n" + script_.output_at_poll[1];
  for (const auto& [at, bytes] : script_.output_at_ms) timed_.emplace(at, bytes);
}

uint32_t FakeProcess::NowLocked() const {
  return clock_ ? clock_->TickMs() - launched_at_ : own_time_;
}

// Moves time forward to `to`, never back, then makes all output due by then readable. Calling it
// with the present time is useful too: it collects what fell due while something else moved the
// clock. The caller holds mu_.
void FakeProcess::AdvanceLocked(uint32_t to) {
  const uint32_t now = NowLocked();
  if (to > now) {
    if (clock_)
      clock_->Advance(to - now);
    else
      own_time_ = to;
  }
  while (!timed_.empty() && timed_.begin()->first <= to) {
    pending_ += timed_.begin()->second;
    timed_.erase(timed_.begin());
  }
}

// Both kinds of wait end here. With timeout 100 at time 0 and output timed at 40, a wait that
// watches output returns at 40 and does not count as a poll; a plain wait runs to 100, counts as
// one, and leaves the bytes to be read. An exit is reported ahead of unread output.
platform::WaitResult FakeProcess::WaitFor(uint32_t timeout_ms, bool output) {
  // A little real time per poll keeps a never-ending client from spinning a core.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::lock_guard<std::mutex> lock(mu_);
  if (exited_) return platform::WaitResult::Exited;
  const uint32_t now = NowLocked();
  AdvanceLocked(now);
  if (output) {
    if (!pending_.empty()) {
      ++output_wakes_;
      return platform::WaitResult::Output;
    }
    // Output written before the wait would end wakes it then.
    if (!timed_.empty() && timed_.begin()->first < now + timeout_ms) {
      // Output due exactly at the timeout does not come this way: the wait then runs its full
      // length and returns Timeout with the bytes readable.
      AdvanceLocked(timed_.begin()->first);
      ++output_wakes_;
      return platform::WaitResult::Output;
    }
  }
  AdvanceLocked(now + timeout_ms);
  ++poll_;
  // Replies to answers come before the script's own bytes for this poll, and both before the exit
  // check, so a client's last words can still be read after Exited.
  pending_ += queued_;
  queued_.clear();
  if (auto it = script_.output_at_poll.find(poll_); it != script_.output_at_poll.end())
    pending_ += it->second;
  if (script_.exit_at_poll >= 0 && poll_ >= script_.exit_at_poll) {
    exited_ = true;
    code_ = script_.exit_code;
    return platform::WaitResult::Exited;
  }
  return platform::WaitResult::Timeout;
}

size_t FakeProcess::BytesAvailable() {
  std::lock_guard<std::mutex> lock(mu_);
  return pending_.size();
}

long FakeProcess::Read(char* buf, size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t k = std::min(n, pending_.size());
  pending_.copy(buf, k);
  pending_.erase(0, k);
  // The held-back bytes move up only once the pipe is empty, so a reader gets them in a separate
  // read. A read that leaves bytes behind does not release them.
  if (pending_.empty()) {
    pending_ = after_read_;
    after_read_.clear();
  }
  return static_cast<long>(k);
}

bool FakeProcess::Write(const std::string& data) {
  std::function<std::string(const std::string&)> react;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (exited_) return false;
    answers_.push_back(data);
    answer_times_.push_back(NowLocked());
    answer_polls_.push_back(poll_);
    react = script_.on_answer;
  }
  // Called without mu_, which is not recursive, so the reaction may itself use this process, for
  // instance to Inject output.
  if (react) {
    std::string more = react(data);
    std::lock_guard<std::mutex> lock(mu_);
    if (script_.reply_after_ms < 0)
      queued_ += more;
    else
      timed_.emplace(NowLocked() + static_cast<uint32_t>(script_.reply_after_ms), more);
  }
  return true;
}

bool FakeProcess::IsRunning() {
  std::lock_guard<std::mutex> lock(mu_);
  return !exited_;
}

uint32_t FakeProcess::ExitCode() {
  std::lock_guard<std::mutex> lock(mu_);
  return exited_ ? code_ : 259;
}

void FakeProcess::Terminate(uint32_t exit_code) {
  std::lock_guard<std::mutex> lock(mu_);
  // The first exit wins: terminating a client that has already ended leaves its exit code as it
  // was.
  if (exited_) return;
  exited_ = terminated_ = true;
  code_ = exit_code;
}

void FakeProcess::Inject(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  pending_ += bytes;
}

void FakeProcess::InjectAfterRead(const std::string& bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  after_read_ += bytes;
}

std::vector<std::string> FakeProcess::Answers() {
  std::lock_guard<std::mutex> lock(mu_);
  return answers_;
}

int FakeProcess::Polls() {
  std::lock_guard<std::mutex> lock(mu_);
  return poll_;
}

int FakeProcess::OutputWakes() {
  std::lock_guard<std::mutex> lock(mu_);
  return output_wakes_;
}

std::vector<int> FakeProcess::PollsAtAnswers() {
  std::lock_guard<std::mutex> lock(mu_);
  return answer_polls_;
}

std::vector<uint32_t> FakeProcess::AnswerTimes() {
  std::lock_guard<std::mutex> lock(mu_);
  return answer_times_;
}

namespace {
// The handle the worker owns and closes; the test keeps the process itself to inspect it.
class Forwarder : public platform::ChildProcess {
 public:
  // Shares ownership, so destroying the handle neither ends the fake process nor discards its
  // records.
  explicit Forwarder(std::shared_ptr<FakeProcess> p) : p_(std::move(p)) {}
  platform::WaitResult Wait(uint32_t ms) override { return p_->Wait(ms); }
  platform::WaitResult WaitOutputOrExit(uint32_t ms) override { return p_->WaitOutputOrExit(ms); }
  size_t BytesAvailable() override { return p_->BytesAvailable(); }
  long Read(char* buf, size_t n) override { return p_->Read(buf, n); }
  bool Write(const std::string& d) override { return p_->Write(d); }
  bool IsRunning() override { return p_->IsRunning(); }
  uint32_t ExitCode() override { return p_->ExitCode(); }
  void Terminate(uint32_t code) override { p_->Terminate(code); }

 private:
  std::shared_ptr<FakeProcess> p_;
};
}  // namespace

platform::LaunchResult FakeLauncher::Launch(const std::vector<std::string>& argv) {
  std::lock_guard<std::mutex> lock(mu_);
  argvs_.push_back(argv);
  if (clock_) launch_ticks_.push_back(clock_->TickMs());
  // Comes after the recording and before the failure check, so a real launcher is used even when
  // FailLaunches was called.
  if (real) return real->Launch(argv);
  platform::LaunchResult r;
  if (fail_ != platform::LaunchStatus::Ok) {
    r.status = fail_;
    return r;
  }
  // With no script added, the default one logs in at the first poll and runs until terminated.
  FakeScript s;
  if (!scripts_.empty()) {
    s = scripts_.front();
    // The last script stays in the queue: with A and B added, three launches play A, B and B.
    if (scripts_.size() > 1) scripts_.pop_front();
  }
  auto p = std::make_shared<FakeProcess>(std::move(s), clock_);
  all_.push_back(p);
  r.status = platform::LaunchStatus::Ok;
  r.process = std::make_unique<Forwarder>(p);
  return r;
}

class FakeNetworkWatch::Sub : public platform::NetworkWatch::Subscription {
 public:
  explicit Sub(FakeNetworkWatch& owner) : owner_(owner) {}
  ~Sub() override {
    // Announce holds the same mutex during its call, so this waits until a running callback is
    // done. A callback must therefore not end its own subscription, and the watch must outlive its
    // subscriptions.
    std::lock_guard<std::mutex> lock(owner_.mu_);
    owner_.current_ = nullptr;
  }

 private:
  FakeNetworkWatch& owner_;
};

std::unique_ptr<platform::NetworkWatch::Subscription> FakeNetworkWatch::Watch(
    std::function<void()> on_network) {
  std::lock_guard<std::mutex> lock(mu_);
  // One callback is held at a time; a new one replaces the one before.
  current_ = std::move(on_network);
  ++made_;
  return std::make_unique<Sub>(*this);
}

bool FakeNetworkWatch::Announce() {
  bool told = false;
  // The callback runs on a separate thread with mu_ held, so it must not call back into this
  // watch. The join means that it has finished, and `told` is settled, when Announce returns.
  std::thread kernel([&] {
    std::lock_guard<std::mutex> lock(mu_);
    if (current_) {
      current_();
      told = true;
    }
  });
  kernel.join();
  return told;
}

bool FakeNetworkWatch::Watching() {
  std::lock_guard<std::mutex> lock(mu_);
  return current_ != nullptr;
}

int FakeNetworkWatch::Subscriptions() {
  std::lock_guard<std::mutex> lock(mu_);
  return made_;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qm-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, hence the writable string.
  char* made = mkdtemp(tmpl.data());
  path_ = std::string(made ? made : "/tmp") + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& content) {
  std::ofstream(path_ + name, std::ios::binary) << content;
  return path_ + name;
}

// A file that cannot be opened reads as empty, the same as one without content.
std::string TempDir::Read(const std::string& name) {
  std::ifstream in(path_ + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace qm::test
